// The bridge, injected into the top frame only, in a private script world
// that the page's scripts cannot reach. It alone sees the host's message
// handlers. It relays the page's calls (DOM events on the document, which a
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

  // Emissions answer at once: those the page makes in one turn of its loop
  // go to the host together, in one message, in the order made. Each is
  // still checked and answered on its own. At most this many in one
  // message (MAX_PAGE_BATCH_CALLS), each of at most GATHER_CALL and all
  // together of at most GATHER_TEXT UTF-16 units: three UTF-8 bytes a
  // unit at most, the host's cap on a message is never reached.
  var GATHERED = { "event.emit": true, "event.emitTo": true };
  var GATHER_CALLS = 256;
  var GATHER_CALL = 65536;
  var GATHER_TEXT = 262144;
  var gathered = null;  // { origin, ids, text }
  var hostCalls = window.webkit.messageHandlers.velnaCalls;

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
    var origin = location.origin;
    if (GATHERED[op] === true && text.length <= GATHER_CALL && !/[\n\r]/.test(text)) {
      var part = "\n" + op + "\n" + text;
      if (gathered && (gathered.origin !== origin || gathered.ids.length === GATHER_CALLS ||
                       gathered.text.length + part.length > GATHER_TEXT)) sendGathered();
      if (!gathered) {
        var run = gathered = { origin: origin, ids: [], text: origin };
        // Once the calls of this turn have been made: the promise reactions
        // they set off, and the calls those make, come before.
        queueMicrotask(function () { if (gathered === run) sendGathered(); });
      }
      gathered.ids.push(id);
      gathered.text += part;
      return;
    }
    // Whatever was gathered goes first: the host sees the page's calls in
    // the order it made them.
    sendGathered();
    // Origin, operation and call, one per line: the operation cannot hold a
    // line break, the origin never does.
    host.postMessage(origin + "\n" + op + "\n" + text).then(
      function (answer) {
        var value = null;
        try { value = JSON.parse(answer); } catch (_) { value = null; }
        reply(id, true, value);
      },
      function (err) { reply(id, false, errorText(err)); });
  });

  function errorText(err) { return err && err.message !== undefined ? err.message : err; }

  // The host answers a run with one [ok, value or message] per call, in
  // order; a run refused whole refuses each of its calls.
  function sendGathered() {
    if (!gathered) return;
    var run = gathered;
    gathered = null;
    hostCalls.postMessage(run.text).then(
      function (answer) {
        var answers = null;
        try { answers = JSON.parse(answer); } catch (_) { answers = null; }
        for (var i = 0; i < run.ids.length; i++) {
          var a = Array.isArray(answers) && Array.isArray(answers[i]) ? answers[i] : [false, "no answer"];
          reply(run.ids[i], a[0] === true, a[1]);
        }
      },
      function (err) {
        for (var i = 0; i < run.ids.length; i++) reply(run.ids[i], false, errorText(err));
      });
  }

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
