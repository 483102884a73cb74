// Link clicks meant for a new tab or window, handed to the desktop's default
// handler. Injected into the top frame's private world of the windows that
// may use the opener, so the page can neither remove the listener nor use it
// to reach the host. Every other click is left to the page.
(function () {
  "use strict";
  var host = window.webkit.messageHandlers.velna;
  var SCHEMES = ["http:", "https:", "mailto:", "tel:"];

  function linkIn(path) {
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (node && node.nodeType === 1 && (node.localName === "a" || node.localName === "area") &&
          typeof node.href === "string" && node.href !== "") {
        return node;
      }
    }
    return null;
  }

  // Decided last on the window, in the bubbling phase, once every handler
  // of the page has run, those on the window included: any of them may have
  // cancelled the click. This script's listeners come first (they are added
  // at document start), so the decision is added to the window while the
  // click passes it in the capturing phase; a listener added then runs after
  // those the page had already added, when the click comes back up.
  var decision = null;
  window.addEventListener("click", function (e) {
    if (decision) window.removeEventListener("click", decision);
    var mine = function (later) {
      if (later !== e) return;
      window.removeEventListener("click", mine);
      if (decision === mine) decision = null;
      decide(e);
    };
    decision = mine;
    window.addEventListener("click", mine);
  }, true);

  function decide(e) {
    if (e.button !== 0 || e.altKey || e.metaKey || e.defaultPrevented) return;
    var link = linkIn(e.composedPath());
    if (!link) return;
    if (link.target !== "_blank" && !e.ctrlKey && !e.shiftKey) return;
    var url;
    try { url = new URL(link.href); } catch (_) { return; }
    if (SCHEMES.indexOf(url.protocol) < 0) return;
    e.preventDefault();
    var call = JSON.stringify({ id: 0, op: "opener.openUrl", args: { url: url.href } });
    host.postMessage(location.origin + "\nopener.openUrl\n" + call).catch(function () {});
  }
})();
