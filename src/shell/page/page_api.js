// The page's side of the bridge, injected into the top frame's own script
// world. It holds no rights of its own: every call is relayed, as text, to the
// bridge in the private world, and the host decides.
(function () {
  "use strict";
  if (window.velna) return;
  var doc = document;
  var pending = new Map();
  // Channel key -> handler. The keys are this document's own; the host
  // delivers on them to this document only.
  var channels = new Map();
  var nextCall = 1;
  var nextChannel = 1;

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
    var handler = channels.get(message.channel);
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

  // A key on which the host may deliver to `handler`; pass it as the
  // "channel" argument of the operation that is to call back.
  function channel(handler) {
    if (typeof handler !== "function") throw new TypeError("handler is not a function");
    var key = "c" + nextChannel++;
    channels.set(key, handler);
    return { id: key, close: function () { channels.delete(key); } };
  }

  // Opens a channel with `operation` (args plus the channel's key); resolves
  // to a function that closes it with `removeOperation`.
  function subscribe(operation, args, removeOperation, handler) {
    var ch;
    try { ch = channel(handler); } catch (err) { return Promise.reject(err); }
    var withChannel = Object.assign({}, args, { channel: ch.id });
    return invoke(operation, withChannel).then(function () {
      return function unsubscribe() {
        ch.close();
        return invoke(removeOperation, { channel: ch.id });
      };
    }, function (err) {
      ch.close();
      throw err;
    });
  }

  function emit(name, payload) {
    return invoke("event.emit", { event: name, payload: payload === undefined ? null : payload });
  }

  function emitTo(label, name, payload) {
    return invoke("event.emitTo", { target: label, event: name, payload: payload === undefined ? null : payload });
  }

  function listen(name, handler) {
    return subscribe("event.listen", { event: name }, "event.unlisten", handler);
  }

  var api = Object.freeze({
    invoke: invoke, emit: emit, emitTo: emitTo, listen: listen, channel: channel, subscribe: subscribe
  });
  Object.defineProperty(window, "velna", { value: api, writable: false, configurable: false, enumerable: false });
  doc.dispatchEvent(new CustomEvent("velna-ready"));
})();
