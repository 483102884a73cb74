// The main page of the demo server: a small chat that uses the client as a
// chat page would. Messages that arrive while the user is not reading them
// count as unread on the tray and the taskbar ("velna://update-tray") and
// show the notification popup (its page hears "demo:notification"); the
// presence follows the page's own choice, the tray menu and the idle watch;
// a task or order mentioned in a message opens its own window.
(function () {
  "use strict";

  var ME = "Vous";
  var RECORD = /\b(tâche #(\d{1,9})|commande (C\d{4,10}))\b/g;

  var state = {
    channels: [],
    messages: {},      // channel id -> messages, oldest first
    current: null,
    lastId: 0,         // the highest message number seen, for the server
    seen: {},          // message number -> true
    unread: {},        // channel id -> count
    chosen: "online",  // what the user picked: "online" or "busy"
    away: false,       // the idle watch found the user away
    sentTray: null     // the last "velna://update-tray" payload, as text
  };
  var velna = null;

  function $(id) { return document.getElementById(id); }

  function initials(name) {
    return name.split(/\s+/).filter(Boolean).slice(0, 2)
      .map(function (w) { return w.charAt(0).toUpperCase(); }).join("") || "?";
  }

  function clock(ms) {
    var d = new Date(ms);
    function two(n) { return (n < 10 ? "0" : "") + n; }
    return two(d.getHours()) + ":" + two(d.getMinutes());
  }

  function api(method, name, body) {
    var init = { method: method, cache: "no-store" };
    if (body !== undefined) {
      init.headers = { "Content-Type": "application/json" };
      init.body = JSON.stringify(body);
    }
    return fetch("/api/demo/" + name, init).then(function (r) {
      if (!r.ok) throw new Error("HTTP " + r.status);
      return r.status === 204 ? null : r.json();
    });
  }

  function emit(name, payload) {
    if (velna) velna.emit(name, payload).catch(function () {});
  }

  // --- presence -----------------------------------------------------------

  function presence() {
    return state.away && state.chosen === "online" ? "away" : state.chosen;
  }

  function totalUnread() {
    return Object.keys(state.unread).reduce(function (n, k) { return n + state.unread[k]; }, 0);
  }

  // Keeps the tray, the taskbar badge and the server in step with the page.
  function pushTray() {
    if (!velna) return;
    var payload = { unread: totalUnread(), status: presence() };
    var text = JSON.stringify(payload);
    if (text === state.sentTray) return;
    var statusChanged = !state.sentTray || JSON.parse(state.sentTray).status !== payload.status;
    state.sentTray = text;
    emit("velna://update-tray", payload);
    if (statusChanged) api("POST", "presence", { status: payload.status }).catch(function () {});
  }

  function showPresence() {
    $("presence").value = state.chosen;
    $("presence-dot").className = "dot " + presence();
    $("away-note").hidden = presence() !== "away";
    pushTray();
  }

  // --- channels and messages ------------------------------------------------

  function renderChannels() {
    var list = $("channels");
    list.textContent = "";
    state.channels.forEach(function (c) {
      var li = document.createElement("li");
      li.dataset.channel = c.id;
      var n = state.unread[c.id] || 0;
      li.className = (c.id === state.current ? "current" : "") + (n ? " unread" : "");
      var name = document.createElement("span");
      name.textContent = c.name;
      li.appendChild(name);
      if (n) {
        var count = document.createElement("span");
        count.className = "count";
        count.textContent = String(n);
        li.appendChild(count);
      }
      li.addEventListener("click", function () { openChannel(c.id); });
      list.appendChild(li);
    });
  }

  // The text of a message, with each task and order it names as a link that
  // opens the record's window.
  function messageText(text) {
    var out = document.createElement("div");
    out.className = "text";
    var at = 0;
    text.replace(RECORD, function (whole, _label, task, order, index) {
      out.appendChild(document.createTextNode(text.slice(at, index)));
      var a = document.createElement("a");
      a.className = "record";
      a.textContent = whole;
      if (task) {
        a.href = "/taches/fenetre/" + task;
        a.dataset.task = task;
      } else {
        a.href = "/recherche/fenetre/" + order;
        a.dataset.order = order;
      }
      out.appendChild(a);
      at = index + whole.length;
      return whole;
    });
    out.appendChild(document.createTextNode(text.slice(at)));
    return out;
  }

  function messageItem(m) {
    var li = document.createElement("li");
    li.dataset.id = String(m.id);
    var avatar = document.createElement("span");
    avatar.className = "avatar" + (m.author === ME ? " mine" : m.author.indexOf("Karim") === 0 ? " karim" : "");
    avatar.textContent = m.author === ME ? "VO" : initials(m.author);
    var body = document.createElement("div");
    var meta = document.createElement("div");
    meta.className = "meta";
    var author = document.createElement("span");
    author.className = "author";
    author.textContent = m.author;
    var time = document.createElement("span");
    time.className = "time";
    time.textContent = clock(m.time);
    meta.appendChild(author);
    meta.appendChild(time);
    body.appendChild(meta);
    body.appendChild(messageText(m.text));
    li.appendChild(avatar);
    li.appendChild(body);
    return li;
  }

  function renderRoom() {
    var channel = state.channels.filter(function (c) { return c.id === state.current; })[0];
    if (!channel) return;
    $("room-name").textContent = channel.name;
    $("room-topic").textContent = channel.topic;
    $("channel-title").textContent = "# " + channel.name;
    var list = $("messages");
    list.textContent = "";
    (state.messages[channel.id] || []).forEach(function (m) { list.appendChild(messageItem(m)); });
    list.scrollTop = list.scrollHeight;
  }

  function openChannel(id) {
    if (!state.messages[id]) return;
    state.current = id;
    state.unread[id] = 0;
    renderChannels();
    renderRoom();
    pushTray();
    $("text").focus();
  }

  // Whether the user sees the current channel now: the window is shown and
  // has the focus.
  function attending() {
    if (document.hidden) return Promise.resolve(false);
    if (!velna) return Promise.resolve(document.hasFocus());
    return Promise.all([velna.invoke("window.isVisible", {}), velna.invoke("window.isFocused", {})])
      .then(function (r) { return r[0] === true && r[1] === true; },
            function () { return document.hasFocus(); });
  }

  function arrived(m) {
    if (state.seen[m.id]) return;
    state.seen[m.id] = true;
    state.lastId = Math.max(state.lastId, m.id);
    (state.messages[m.channel] = state.messages[m.channel] || []).push(m);
    if (m.channel === state.current) {
      var list = $("messages");
      var atEnd = list.scrollHeight - list.scrollTop - list.clientHeight < 40;
      list.appendChild(messageItem(m));
      if (atEnd || m.author === ME) list.scrollTop = list.scrollHeight;
    }
    if (m.author === ME) return;
    attending().then(function (seen) {
      if (seen && m.channel === state.current) return;
      state.unread[m.channel] = (state.unread[m.channel] || 0) + 1;
      renderChannels();
      pushTray();
      // "Occupé" means do not disturb: the count grows, no popup.
      if (presence() !== "busy") {
        emit("demo:notification", { title: m.author, body: m.text, channel: m.channel });
      }
    });
  }

  // Reads what the server has after the last message, for ever; the server
  // holds each request until there is something or 20 seconds have passed.
  function poll() {
    api("GET", "wait?after=" + state.lastId).then(function (r) {
      r.messages.forEach(arrived);
      poll();
    }, function () { setTimeout(poll, 3000); });
  }

  // The user is back on the window: the current channel is read.
  function backOnWindow() {
    attending().then(function (seen) {
      if (!seen || !state.unread[state.current]) return;
      state.unread[state.current] = 0;
      renderChannels();
      pushTray();
    });
  }

  function send(e) {
    e.preventDefault();
    var area = $("text");
    var text = area.value.trim();
    if (!text) return;
    area.value = "";
    api("POST", "messages", { channel: state.current, text: text }).then(arrived, function () {
      area.value = text;
    });
  }

  // --- the tray's profile and settings entries -------------------------------

  function sheet(title, rows, extra) {
    $("sheet-title").textContent = title;
    var body = $("sheet-body");
    body.textContent = "";
    var dl = document.createElement("dl");
    rows.forEach(function (row) {
      var dt = document.createElement("dt");
      dt.textContent = row[0];
      var dd = document.createElement("dd");
      dd.textContent = row[1];
      dl.appendChild(dt);
      dl.appendChild(dd);
    });
    body.appendChild(dl);
    if (extra) body.appendChild(extra);
    $("sheet").hidden = false;
  }

  var STATUS_TEXT = { online: "Disponible", busy: "Occupé", away: "Absent" };

  function openProfile() {
    sheet("Profil", [["Nom", ME], ["Statut", STATUS_TEXT[presence()]], ["Canaux", String(state.channels.length)]]);
  }

  function openSettings() {
    var p = document.createElement("p");
    var a = document.createElement("a");
    a.href = "/vuexy/app-chat/console";
    a.textContent = "Console du protocole (développeurs)";
    p.appendChild(a);
    var version = velna ? velna.invoke("app.getVersion", {}) : Promise.reject(new Error());
    version.then(function (v) { return v; }, function () { return "?"; }).then(function (v) {
      sheet("Paramètres", [["Version", String(v)], ["Serveur", location.host]], p);
    });
  }

  // --- start ---------------------------------------------------------------

  function start(data) {
    state.channels = data.channels;
    state.chosen = data.me.presence === "busy" ? "busy" : "online";
    data.channels.forEach(function (c) { state.messages[c.id] = []; state.unread[c.id] = 0; });
    data.messages.forEach(function (m) {
      (state.messages[m.channel] = state.messages[m.channel] || []).push(m);
      state.seen[m.id] = true;
      state.lastId = Math.max(state.lastId, m.id);
    });
    var people = $("people");
    data.colleagues.forEach(function (name) {
      var li = document.createElement("li");
      var dot = document.createElement("span");
      dot.className = "dot";
      var text = document.createElement("span");
      text.textContent = name;
      li.appendChild(dot);
      li.appendChild(text);
      people.appendChild(li);
    });
    openChannel(state.channels[0].id);
    poll();
  }

  function listen(name, handler) {
    return velna.listen(name, function (e) { handler(e.payload); }).catch(function () {});
  }

  velnaTitleBar($("titlebar"));
  ["btn-min", "btn-max", "btn-close"].forEach(function (id, i) {
    var op = ["window.minimize", "window.toggleMaximize", "window.close"][i];
    $(id).addEventListener("click", function () {
      if (velna) velna.invoke(op, {}).catch(function () {});
    });
  });
  $("composer").addEventListener("submit", send);
  $("text").addEventListener("keydown", function (e) {
    if (e.key === "Enter" && !e.shiftKey) send(e);
  });
  $("presence").addEventListener("change", function () {
    state.chosen = $("presence").value === "busy" ? "busy" : "online";
    showPresence();
  });
  $("nudge").addEventListener("click", function () {
    var other = state.channels.filter(function (c) { return c.id !== state.current; })[0];
    api("POST", "colleague", { channel: other ? other.id : state.current }).catch(function () {});
  });
  $("sheet-close").addEventListener("click", function () { $("sheet").hidden = true; });
  $("messages").addEventListener("click", function (e) {
    var link = e.target.closest("a.record");
    if (!link || !velna) return;
    e.preventDefault();
    if (link.dataset.task) emit("velna://open-task", { taskId: Number(link.dataset.task) });
    else emit("velna://open-order", { reference: link.dataset.order });
  });
  document.addEventListener("visibilitychange", backOnWindow);
  window.addEventListener("focus", backOnWindow);

  api("GET", "state").then(function (data) {
    start(data);
    return whenVelna(5000);
  }).then(function (v) {
    velna = v;
    return Promise.all([
      listen("tray:status-changed", function (status) {
        state.chosen = status === "busy" ? "busy" : "online";
        state.away = false;
        showPresence();
      }),
      listen("velna://idle-away", function () { state.away = true; showPresence(); }),
      listen("velna://idle-active", function () { state.away = false; showPresence(); }),
      listen("tray:open-profile", openProfile),
      listen("tray:open-settings", openSettings),
      // A click on the popup opens the channel of its message.
      listen("demo:open-channel", function (id) { if (typeof id === "string") openChannel(id); })
    ]);
  }).then(function () {
    // The tray and the server learn the page's state once it hears theirs.
    if (velna) showPresence();
  }, function () {});
})();
