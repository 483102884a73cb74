// The bridge, injected into the top frame only, in a private script world
// that the page's scripts cannot reach. It alone sees the host's message
// handler. It relays the page's calls (DOM events on the document, which a
// frame of another origin cannot dispatch here) and the host's deliveries,
// as text, and adds nothing of its own.
(function () {
  "use strict";
  var doc = document;
  var host = window.webkit.messageHandlers.velna;

  function reply(id, ok, value) {
    var text = JSON.stringify(ok ? { id: id, ok: true, value: value === undefined ? null : value }
                                 : { id: id, ok: false, error: String(value) });
    doc.dispatchEvent(new CustomEvent("velna:reply", { detail: text }));
  }

  doc.addEventListener("velna:call", function (e) {
    if (typeof e.detail !== "string") return;
    var id;
    try { id = JSON.parse(e.detail).id; } catch (_) { return; }
    host.postMessage(e.detail).then(
      function (answer) {
        var value = null;
        try { value = JSON.parse(answer); } catch (_) { value = null; }
        reply(id, true, value);
      },
      function (err) { reply(id, false, err && err.message !== undefined ? err.message : err); });
  });

  // Called by the host with one delivery as JSON text.
  window.velnaDeliver = function (message) {
    doc.dispatchEvent(new CustomEvent("velna:event", { detail: String(message) }));
  };
})();
