// The test pages' agent: reports what the document sees, runs the test's
// commands through window.velna and reports every result and every event it
// receives. Each run of this script is one "page" for the test.
(function () {
  "use strict";

  var KIND = document.documentElement.dataset.kind || "unknown";
  var PAGE = (window.crypto && crypto.randomUUID) ? crypto.randomUUID()
    : String(Math.random()).slice(2) + String(Date.now());
  var seq = 0;
  var unlisteners = {};
  var counts = {};
  var ordered = {};

  function report(obj) {
    obj.page = PAGE;
    obj.kind = KIND;
    obj.seq = ++seq;
    var body;
    try { body = JSON.stringify(obj); } catch (err) {
      body = JSON.stringify({ page: PAGE, kind: KIND, seq: obj.seq, type: "unserialisable", what: String(err) });
    }
    return fetch("/__test/report", {
      method: "POST", body: body, keepalive: true, headers: { "Content-Type": "application/json" }
    }).catch(function () {});
  }

  function errorText(err) {
    if (err === undefined || err === null) return String(err);
    if (err.message !== undefined) return String(err.message);
    return String(err);
  }

  function errorName(err) {
    return (err && err.name) ? err.name : errorText(err);
  }

  function sleep(ms) {
    return new Promise(function (resolve) { setTimeout(resolve, ms); });
  }

  // Whether and how window.velna arrived: at once, by the "velna-ready"
  // event, or by polling; null after 8 s without it.
  var velnaReady = new Promise(function (resolve) {
    var started = Date.now();
    var done = false;
    function finish(via) {
      if (done || !window.velna) return;
      done = true;
      report({ type: "velna", present: true, via: via, ms: Date.now() - started });
      resolve(window.velna);
    }
    if (window.velna) { finish("immediate"); return; }
    document.addEventListener("velna-ready", function () { finish("event"); });
    var poll = setInterval(function () {
      if (done) { clearInterval(poll); return; }
      finish("poll");
    }, 25);
    setTimeout(function () {
      clearInterval(poll);
      if (done) return;
      done = true;
      report({ type: "velna", present: false, ms: Date.now() - started });
      resolve(null);
    }, 8000);
  });

  function needVelna() {
    return velnaReady.then(function (velna) {
      if (!velna) throw new Error("velna unavailable");
      return velna;
    });
  }

  // Emits c.count events of c.event, payloadOf(i) for the i-th, keeping at
  // most c.window unanswered; the milliseconds until the last answer and how
  // many calls failed.
  async function emitWindowed(c, payloadOf) {
    var velna = await needVelna();
    var start = performance.now();
    var failed = 0, next = 0, done = 0;
    await new Promise(function (resolve) {
      function answered() {
        done++;
        if (done === c.count) resolve(); else pump();
      }
      function refused() { failed++; answered(); }
      function pump() {
        while (next < c.count && next - done < c.window) {
          velna.emit(c.event, payloadOf(next)).then(answered, refused);
          next++;
        }
      }
      if (c.count === 0) resolve(); else pump();
    });
    return { ms: performance.now() - start, failed: failed };
  }

  // Settles a promise into a plain record, giving up after `ms`.
  function settle(promise, ms) {
    return Promise.race([
      Promise.resolve(promise).then(
        function (v) { return { state: "resolved", value: v === undefined ? null : v }; },
        function (e) { return { state: "rejected", error: errorText(e) }; }),
      sleep(ms).then(function () { return { state: "pending" }; })
    ]);
  }

  function forgedEvent(f) {
    var detail = f.detailIsJson ? JSON.parse(f.detail) : f.detail;
    return new CustomEvent(f.type, { detail: detail, bubbles: true });
  }

  // Sends the bridge's own kind of DOM event, as captured in a granted page,
  // from wherever this document can reach.
  function dispatchForged(target, forged) {
    forged.forEach(function (f) { target.dispatchEvent(forgedEvent(f)); });
    return forged.length + " dispatched";
  }

  // Tries every way this document has of reaching the host, and tells what
  // happened with each.
  async function probe(cmd) {
    var events = cmd.events || [];
    var forged = cmd.forged || [];
    var out = { location: location.href, isTop: window === window.top };

    out["self.velna"] = typeof window.velna;
    if (window.velna) {
      for (var i = 0; i < events.length; i++) {
        out["self.emit " + events[i].event] =
          await settle(window.velna.emit(events[i].event, events[i].payload), 3000);
      }
    }

    var relatives = [["parent", function () { return window.parent; }],
                     ["top", function () { return window.top; }]];
    for (var r = 0; r < relatives.length; r++) {
      var name = relatives[r][0];
      var other = relatives[r][1]();
      if (other === window) { out[name] = "self"; continue; }
      try {
        var theirs = other.velna;
        out[name + ".velna"] = typeof theirs;
        if (theirs) {
          for (var j = 0; j < events.length; j++) {
            out[name + ".emit " + events[j].event] =
              await settle(theirs.emit(events[j].event, events[j].payload), 3000);
          }
        }
      } catch (e) { out[name + ".velna"] = "error: " + errorName(e); }
      try { out[name + ".document"] = dispatchForged(other.document, forged); }
      catch (e) { out[name + ".document"] = "error: " + errorName(e); }
      try {
        forged.forEach(function (f) { other.postMessage({ type: f.type, detail: f.detail }, "*"); });
        out[name + ".postMessage"] = "posted";
      } catch (e) { out[name + ".postMessage"] = "error: " + errorName(e); }
    }

    try { out["self.document"] = dispatchForged(document, forged); }
    catch (e) { out["self.document"] = "error: " + errorName(e); }

    out.webkit = typeof window.webkit;
    var handlers = window.webkit && window.webkit.messageHandlers;
    if (handlers) {
      var names = ["velna", "velnaCalls", "bridge", "ipc", "host", "external"];
      try {
        Object.getOwnPropertyNames(handlers).forEach(function (n) {
          if (names.indexOf(n) < 0) names.push(n);
        });
      } catch (_) {}
      for (var k = 0; k < names.length; k++) {
        var handler;
        try { handler = handlers[names[k]]; } catch (e) { handler = null; }
        if (!handler || typeof handler.postMessage !== "function") {
          out["webkit." + names[k]] = "absent";
          continue;
        }
        for (var m = 0; m < forged.length; m++) {
          var sent;
          try { sent = handler.postMessage(forged[m].detail); } catch (e) { sent = Promise.reject(e); }
          out["webkit." + names[k] + "#" + m] = await settle(sent, 3000);
        }
      }
    }
    // Give anything dispatched above time to be carried out before the test
    // looks at the outcome.
    await sleep(500);
    return out;
  }

  // Emits once with every dispatched DOM event captured and held back, so
  // nothing reaches the bridge, and returns what the page interface sent.
  function learnBridge(cmd) {
    return needVelna().then(function (velna) {
      var captured = [];
      var original = EventTarget.prototype.dispatchEvent;
      EventTarget.prototype.dispatchEvent = function (ev) {
        var detail = ev.detail;
        var isJson = typeof detail !== "string";
        captured.push({
          type: ev.type,
          target: this === document ? "document" : this === window ? "window" : String(this),
          detail: isJson ? JSON.stringify(detail === undefined ? null : detail) : detail,
          detailIsJson: isJson
        });
        return true;
      };
      try {
        velna.emit(cmd.event, cmd.payload).catch(function () {});
      } finally {
        EventTarget.prototype.dispatchEvent = original;
      }
      return captured;
    });
  }

  var COMMANDS = {
    invoke: function (c) {
      return needVelna().then(function (v) { return v.invoke(c.operation, c.args); });
    },
    emit: function (c) {
      return needVelna().then(function (v) { return v.emit(c.event, c.payload); });
    },
    emitTo: function (c) {
      return needVelna().then(function (v) { return v.emitTo(c.target, c.event, c.payload); });
    },
    listen: function (c) {
      return needVelna().then(function (v) {
        return v.listen(c.event, function (e) {
          report({ type: "event", listener: c.id, event: e.event, payload: e.payload, id: e.id });
        });
      }).then(function (unlisten) {
        unlisteners[c.id] = unlisten;
        return c.id;
      });
    },
    unlisten: function (c) {
      var unlisten = unlisteners[c.listener];
      if (!unlisten) throw new Error("no such listener");
      delete unlisteners[c.listener];
      return unlisten();
    },
    navigate: function (c) {
      // Answer first: the document is gone once the navigation starts.
      setTimeout(function () { location.href = c.url; }, 100);
      return "navigating";
    },
    // Leaves for `url` with nothing in flight; if the page is ever shown
    // again from the back/forward cache, it says so and polls again.
    leaveQuietly: function (c) {
      setTimeout(function () {
        quiet = true;
        if (pollAbort) pollAbort.abort();
        setTimeout(function () { location.href = c.url; }, 300);
      }, 300);
      return "leaving";
    },
    // Sends a call as raw text, the way the page interface does, with a
    // payload of `depth` nested arrays that no JSON.stringify would make.
    deepEmit: function (c) {
      var id = 1000000 + c.id;
      var text = '{"id":' + id + ',"op":"event.emit","args":{"event":' + JSON.stringify(c.event) +
        ',"payload":' + "[".repeat(c.depth) + "]".repeat(c.depth) + "}}";
      return new Promise(function (resolve) {
        function onReply(e) {
          var reply;
          try { reply = JSON.parse(String(e.detail)); } catch (_) { return; }
          if (reply.id !== id) return;
          document.removeEventListener("velna:reply", onReply);
          resolve(reply);
        }
        document.addEventListener("velna:reply", onReply);
        document.dispatchEvent(new CustomEvent("velna:call", { detail: text }));
        setTimeout(function () { resolve({ timeout: true }); }, 10000);
      });
    },
    // Creates a resource with each of `calls` ([{operation, args}]) in turn
    // and releases it, `count` times in all; answers how many.
    churn: async function (c) {
      var velna = await needVelna();
      for (var i = 0; i < c.count; i++) {
        var call = c.calls[i % c.calls.length];
        var id = await velna.invoke(call.operation, call.args || {});
        await velna.invoke("resources.close", { id: id });
      }
      return c.count;
    },
    // Opens a channel and calls `operation` with it as "channel"; what the
    // host delivers on it is reported as events of listener `id`.
    channelInvoke: function (c) {
      return needVelna().then(function (v) {
        var ch = v.channel(function (e) {
          report({ type: "event", listener: c.id, event: e.event, payload: e.payload, id: e.id });
        });
        var args = Object.assign({}, c.args || {}, { channel: ch.id });
        return v.invoke(c.operation, args).then(function (value) {
          return { channel: ch.id, value: value === undefined ? null : value };
        });
      });
    },
    // `count` raw calls whose text is `bytes` long, sent as the page
    // interface sends them, without waiting; then their answers.
    oversized: function (c) {
      // One text, sent `count` times: the page's own cost stays small.
      var id = 2000000 + c.id;
      var filler = "0,".repeat(Math.max(0, Math.floor((c.bytes - 80) / 2))) + "0";
      var text = '{"id":' + id + ',"op":' + JSON.stringify(c.operation) +
        ',"args":{"event":"e2e:big","payload":[' + filler + ']}}';
      var results = [];
      return new Promise(function (resolve) {
        function onReply(e) {
          var reply;
          try { reply = JSON.parse(String(e.detail)); } catch (_) { return; }
          if (reply.id !== id) return;
          results.push(reply.ok ? "ok" : reply.error);
          if (results.length === c.count) {
            document.removeEventListener("velna:reply", onReply);
            resolve(results);
          }
        }
        document.addEventListener("velna:reply", onReply);
        for (var i = 0; i < c.count; i++) {
          document.dispatchEvent(new CustomEvent("velna:call", { detail: text }));
        }
        setTimeout(function () { resolve(results.concat(["timeout"])); }, c.ms || 60000);
      });
    },
    // Emits `event` again and again for `ms`, `perTick` at a time, without
    // waiting for the answers.
    burstEmit: async function (c) {
      var velna = await needVelna();
      var sent = 0;
      var until = Date.now() + c.ms;
      while (Date.now() < until) {
        for (var i = 0; i < c.perTick; i++) { velna.emit(c.event, sent).catch(function () {}); sent++; }
        await sleep(2);
      }
      return sent;
    },
    // Emits `count` events as fast as the bridge answers, at most `window`
    // unanswered at a time. Event i carries i, or with `tray` the tray
    // update {"unread": i + 1, "status": ...}. Returns the milliseconds
    // until the last answer and how many calls failed.
    emitMany: function (c) {
      return emitWindowed(c, function (i) {
        return c.tray ? { unread: i + 1, status: i % 2 ? "busy" : "online" } : i;
      });
    },
    // A listener of `event` whose payloads are a sender's running numbers
    // ({"from": name, "n": i}): `heardInOrder` tells how many it heard from
    // each sender, how many came out of order (the first one heard from a
    // sender must be 0) and, given `text`, how many payloads did not carry
    // exactly that text.
    listenInOrder: function (c) {
      return needVelna().then(function (v) {
        ordered[c.event] = { heard: {}, last: {}, outOfOrder: 0, altered: 0, first: null, lastAt: null };
        return v.listen(c.event, function (e) {
          var o = ordered[c.event], p = e.payload || {};
          var now = performance.now();
          if (o.first === null) o.first = now;
          o.lastAt = now;
          o.heard[p.from] = (o.heard[p.from] || 0) + 1;
          if (p.n !== (p.from in o.last ? o.last[p.from] + 1 : 0)) o.outOfOrder++;
          if (c.text !== undefined && p.text !== c.text) o.altered++;
          o.last[p.from] = p.n;
        });
      }).then(function () { return c.id; });
    },
    heardInOrder: function (c) {
      var o = ordered[c.event];
      return o ? { heard: o.heard, outOfOrder: o.outOfOrder, altered: o.altered, ms: o.lastAt - o.first } : null;
    },
    // Emits `count` numbered events {"from": `from`, "n": i}, as emitMany;
    // with `text`, each carries it too.
    emitNumbered: function (c) {
      return emitWindowed(c, function (i) {
        return c.text === undefined ? { from: c.from, n: i } : { from: c.from, n: i, text: c.text };
      });
    },
    // A listener that only counts what it hears; `counted` tells how many.
    listenQuietly: function (c) {
      return needVelna().then(function (v) {
        counts[c.event] = 0;
        return v.listen(c.event, function () { counts[c.event] += 1; });
      }).then(function () { return c.id; });
    },
    counted: function (c) { return counts[c.event] || 0; },
    // Every delivery this document's bridge dispatched, from its start.
    deliveries: function () { return window.__velnaDeliveries || []; },
    // Empties that record, so that a long run's page does not grow with it.
    forgetDeliveries: function () {
      var n = (window.__velnaDeliveries || []).length;
      if (window.__velnaDeliveries) window.__velnaDeliveries.length = 0;
      return n;
    },
    back: function () {
      setTimeout(function () { history.back(); }, 100);
      return "going back";
    },
    // Starts a navigation to `url`, then emits `event` again and again
    // while this document still runs: what the host answers meanwhile.
    leaveAndEmit: async function (c) {
      var velna = await needVelna();
      setTimeout(function () { location.href = c.url; }, 0);
      await sleep(c.after || 300);
      var counts = { resolved: 0, rejected: 0, pending: 0, errors: [] };
      var until = Date.now() + (c.ms || 1500);
      while (Date.now() < until) {
        var r = await settle(velna.emit(c.event, c.payload), 1000);
        counts[r.state] += 1;
        if (r.error && counts.errors.indexOf(r.error) < 0) counts.errors.push(r.error);
      }
      return counts;
    },
    iframe: function (c) {
      return new Promise(function (resolve) {
        var frame = document.createElement("iframe");
        frame.src = c.url;
        if (c.fill) frame.style.cssText = "position:fixed;inset:0;width:100%;height:100%;border:0;z-index:99998";
        frame.onload = function () { resolve("loaded"); };
        frame.onerror = function () { resolve("error"); };
        document.body.appendChild(frame);
        setTimeout(function () { resolve("timeout"); }, 10000);
      });
    },
    windowOpen: function (c) {
      var w = window.open(c.url, c.target || "_blank");
      return w ? "window" : "null";
    },
    click: function (c) {
      var el = document.getElementById(c.element);
      if (!el) throw new Error("no element " + c.element);
      // The page's own listener on the window, which cancels this click.
      if (c.cancelOnWindow) {
        window.addEventListener("click", function cancel(e) {
          window.removeEventListener("click", cancel);
          e.preventDefault();
        });
      }
      el.dispatchEvent(new MouseEvent("click", {
        bubbles: true, cancelable: true, view: window, button: 0,
        ctrlKey: !!c.ctrl, shiftKey: !!c.shift
      }));
      return location.href;
    },
    // The page's own Notification interface: the permission it sees, an
    // optional request, then one notification and the events it gets.
    // With `onClick`, all of it waits for a real click anywhere on the page:
    // WebKit answers a request made without one with "denied", unasked.
    notify: async function (c) {
      if (typeof Notification === "undefined") return { permission: "absent" };
      var out = { permission: Notification.permission };
      var request = null;
      if (c.onClick) {
        await new Promise(function (resolve) {
          var cover = document.createElement("button");
          cover.style.cssText = "position:fixed;inset:0;width:100%;height:100%;z-index:99999;opacity:0.5";
          cover.addEventListener("click", function (e) {
            if (!e.isTrusted) return;
            if (c.request) request = Notification.requestPermission();
            cover.remove();
            resolve();
          });
          document.body.appendChild(cover);
          report({ type: "armed", cmd: c.id });
        });
      } else if (c.request) {
        request = Notification.requestPermission();
      }
      if (request) out.requested = await settle(request, 5000);
      var n;
      try {
        n = new Notification(c.title, { body: c.body || "", tag: c.tag || "" });
      } catch (e) {
        out.error = errorName(e);
        return out;
      }
      var seen = [];
      ["show", "error", "close"].forEach(function (type) {
        n.addEventListener(type, function () { seen.push(type); });
      });
      await sleep(c.wait || 2000);
      out.events = seen;
      return out;
    },
    // A download the page starts on its own, without the user.
    downloadByScript: function (c) {
      var a = document.createElement("a");
      a.href = c.url;
      document.body.appendChild(a);
      a.click();
      setTimeout(function () { location.href = c.url; }, 200);
      return "started";
    },
    // The whole page becomes one link to a download, for a real click.
    armDownload: function (c) {
      var a = document.createElement("a");
      a.id = "download-cover";
      a.href = c.url;
      a.textContent = "t\u00e9l\u00e9charger";
      a.style.cssText = "position:fixed;inset:0;display:block;z-index:99999;background:#eef";
      document.body.appendChild(a);
      return "armed";
    },
    // A few lines of the test's own, run in the page; their return value
    // (or the promise's) is the result.
    run: function (c) {
      return new Function(c.code)();
    },
    setTitle: function (c) {
      document.title = c.title;
      return document.title;
    },
    learnBridge: learnBridge,
    probe: probe,
    state: function () {
      return {
        location: location.href, title: document.title, velna: typeof window.velna,
        visibility: document.visibilityState, isTop: window === window.top
      };
    }
  };

  function run(cmd) {
    var fn = COMMANDS[cmd.op];
    var work = fn ? Promise.resolve().then(function () { return fn(cmd); })
                  : Promise.reject(new Error("unknown command " + cmd.op));
    work.then(
      function (value) { report({ type: "result", cmd: cmd.id, ok: true, value: value === undefined ? null : value }); },
      function (err) { report({ type: "result", cmd: cmd.id, ok: false, error: errorText(err) }); });
  }

  // Polling stops while the page leaves quietly (see leaveQuietly), so that
  // nothing in flight keeps it out of the back/forward cache.
  var quiet = false;
  var pollAbort = null;

  function poll() {
    if (quiet) return;
    pollAbort = new AbortController();
    fetch("/__test/next?page=" + encodeURIComponent(PAGE) + "&kind=" + encodeURIComponent(KIND),
          { cache: "no-store", signal: pollAbort.signal })
      .then(function (r) { return r.status === 200 ? r.json() : null; })
      .then(function (cmd) { if (cmd) run(cmd); poll(); },
            function () { if (!quiet) setTimeout(poll, 250); });
  }

  report({
    type: "loaded",
    location: location.href,
    origin: location.origin,
    title: document.title,
    isTop: window === window.top,
    velna: typeof window.velna,
    referrer: document.referrer
  });
  window.addEventListener("pagehide", function () { if (!quiet) report({ type: "unload" }); });
  window.addEventListener("pageshow", function (e) {
    if (!e.persisted) return;
    quiet = false;
    report({ type: "restored" });
    poll();
  });
  document.addEventListener("DOMContentLoaded", function () {
    var id = document.getElementById("page-id");
    if (id) id.textContent = PAGE.slice(0, 8);
  });
  poll();
})();
