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

  // On the window, in the bubbling phase: the page's own handlers on the
  // link and its ancestors have run, and may have cancelled the click.
  window.addEventListener("click", function (e) {
    if (e.button !== 0 || e.altKey || e.metaKey || e.defaultPrevented) return;
    var link = linkIn(e.composedPath());
    if (!link) return;
    if (link.target !== "_blank" && !e.ctrlKey && !e.shiftKey) return;
    var url;
    try { url = new URL(link.href); } catch (_) { return; }
    if (SCHEMES.indexOf(url.protocol) < 0) return;
    e.preventDefault();
    var call = JSON.stringify({ id: 0, op: "opener.openUrl", args: { url: url.href } });
    host.postMessage(call).catch(function () {});
  });
})();
