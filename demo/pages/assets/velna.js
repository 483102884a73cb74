// Shared by the demo pages: waits for the client's page interface.
//
// The client installs window.velna shortly after the document starts, and
// announces it with a "velna-ready" event on the document. A page may run
// before or after that moment, so it both listens for the event and polls.
(function () {
  "use strict";

  window.whenVelna = function (timeoutMs) {
    return new Promise(function (resolve, reject) {
      if (window.velna) { resolve(window.velna); return; }
      var done = false;
      var timer = null;
      var poll = null;
      function finish() {
        if (done || !window.velna) return;
        done = true;
        clearInterval(poll);
        clearTimeout(timer);
        document.removeEventListener("velna-ready", finish);
        resolve(window.velna);
      }
      document.addEventListener("velna-ready", finish);
      poll = setInterval(finish, 50);
      timer = setTimeout(function () {
        if (done) return;
        done = true;
        clearInterval(poll);
        document.removeEventListener("velna-ready", finish);
        reject(new Error("velna unavailable"));
      }, timeoutMs || 5000);
    });
  };

  // Window controls for frameless windows: the page draws its own title bar.
  window.velnaTitleBar = function (bar) {
    bar.addEventListener("mousedown", function (e) {
      if (e.button !== 0 || e.target.closest("button, a, input, textarea")) return;
      if (e.detail > 1) return;  // the second press of a double click
      if (window.velna) window.velna.invoke("window.startDragging", {}).catch(function () {});
    });
    bar.addEventListener("dblclick", function (e) {
      if (e.target.closest("button, a, input, textarea")) return;
      if (window.velna) window.velna.invoke("window.toggleMaximize", {}).catch(function () {});
    });
  };
})();
