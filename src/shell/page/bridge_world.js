// The bridge, injected into the top frame only, in a private script world
// that the page's scripts cannot reach. It alone sees the host's message
// handler. It relays the page's calls (DOM events on the document, which a
// frame of another origin cannot dispatch here) and the host's deliveries,
// as text. What it adds, the page cannot forge: the origin of the document
// as this world reads it.
(function () {
  "use strict";
  var doc = document;
  var host = window.webkit.messageHandlers.velna;
  // The host's cap on a call (MAX_PAGE_CALL_BYTES). Counted here in UTF-16
  // units, never more than the UTF-8 bytes the host counts, so what passes
  // here may still be refused there; nothing longer is ever sent.
  var MAX_CALL = 1048576;
  // The head of a call as the page interface writes it: its id, then its
  // operation. Read without parsing the rest, however long.
  var HEAD = /^\{"id":(\d{1,15}),"op":("(?:[^"\\\n\r]|\\.){1,200}")/;

  function reply(id, ok, value) {
    var text = JSON.stringify(ok ? { id: id, ok: true, value: value === undefined ? null : value }
                                 : { id: id, ok: false, error: String(value) });
    doc.dispatchEvent(new CustomEvent("velna:reply", { detail: text }));
  }

  doc.addEventListener("velna:call", function (e) {
    var text = e.detail;
    if (typeof text !== "string") return;
    var head = HEAD.exec(text.length > 256 ? text.slice(0, 256) : text);
    if (!head) return;
    var id = Number(head[1]);
    var op;
    try { op = JSON.parse(head[2]); } catch (_) { return; }
    if (text.length > MAX_CALL) { reply(id, false, "call too large"); return; }
    if (/[\n\r]/.test(op)) { reply(id, false, "malformed call"); return; }
    // Origin, operation and call, one per line: the operation cannot hold a
    // line break, the origin never does.
    host.postMessage(location.origin + "\n" + op + "\n" + text).then(
      function (answer) {
        var value = null;
        try { value = JSON.parse(answer); } catch (_) { value = null; }
        reply(id, true, value);
      },
      function (err) { reply(id, false, err && err.message !== undefined ? err.message : err); });
  });

  // Called by the host with deliveries for this window, each as the origin
  // it was checked against and its JSON text, on lines of their own
  // (neither ever holds a line break), in the order they were made. A
  // delivery that arrives once another document has taken this one's place
  // finds another origin here, and is dropped.
  window.velnaDeliver = function (batch) {
    var lines = String(batch).split("\n");
    for (var i = 0; i + 1 < lines.length; i += 2) {
      if (lines[i] !== location.origin) continue;
      doc.dispatchEvent(new CustomEvent("velna:event", { detail: lines[i + 1] }));
    }
  };
})();
