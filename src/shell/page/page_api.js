// The page's side of the bridge, injected into the top frame's own script
// world. It holds no rights of its own: every call is relayed, as text, to the
// bridge in the private world, and the host decides.
(function () {
  "use strict";
  if (window.velna) return;
  var doc = document;
  var pending = new Map();
  var handlers = new Map();
  var nextCall = 1;

  doc.addEventListener("velna:reply", function (e) {
    var reply;
    try { reply = JSON.parse(String(e.detail)); } catch (_) { return; }
    var call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (reply.ok) call.resolve(reply.value);
    else call.reject(new Error(String(reply.error)));
  });

  doc.addEventListener("velna:event", function (e) {
    var message;
    try { message = JSON.parse(String(e.detail)); } catch (_) { return; }
    var handler = handlers.get(message.listener);
    if (!handler) return;
    var payload = null;
    try { payload = JSON.parse(message.payload); } catch (_) { payload = null; }
    try {
      handler({ event: message.event, payload: payload, id: message.id });
    } catch (err) {
      setTimeout(function () { throw err; });
    }
  });

  function invoke(operation, args) {
    return new Promise(function (resolve, reject) {
      var id = nextCall++;
      var text;
      try {
        text = JSON.stringify({ id: id, op: String(operation), args: args === undefined ? {} : args });
      } catch (err) {
        reject(new Error("arguments cannot be serialised"));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      doc.dispatchEvent(new CustomEvent("velna:call", { detail: text }));
    });
  }

  function emit(name, payload) {
    return invoke("event.emit", { event: name, payload: payload === undefined ? null : payload });
  }

  function emitTo(label, name, payload) {
    return invoke("event.emitTo", { target: label, event: name, payload: payload === undefined ? null : payload });
  }

  function listen(name, handler) {
    if (typeof handler !== "function") return Promise.reject(new Error("handler is not a function"));
    return invoke("event.listen", { event: name }).then(function (listener) {
      handlers.set(listener, handler);
      return function unlisten() {
        handlers.delete(listener);
        return invoke("event.unlisten", { event: name, id: listener });
      };
    });
  }

  var api = Object.freeze({ invoke: invoke, emit: emit, emitTo: emitTo, listen: listen });
  Object.defineProperty(window, "velna", { value: api, writable: false, configurable: false, enumerable: false });
  doc.dispatchEvent(new CustomEvent("velna-ready"));
})();
