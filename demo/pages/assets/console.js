// The console of the demo server, for developers: one control per event the page may send
// to the program, and a journal of every event the program sends back.
(function () {
  "use strict";

  // The page's requests to the program, in the program's listener order.
  var INBOUND = [
    ["velna://quit-app", "Quitter le programme.", null, "danger"],
    ["velna://update-tray", "Nombre de messages non lus et statut affichés par l'icône et le badge.",
      { unread: 3, status: "online" }],
    ["velna://set-start-minimized", "Démarrage à l'ouverture de session : fenêtre masquée (true) ou visible (false).",
      { enabled: false }],
    ["velna://set-close-to-tray", "Fermer la fenêtre la masque (true) ou quitte (false).", { enabled: false }],
    ["velna://set-autostart", "Lancement à l'ouverture de session.", { enabled: false }],
    ["velna://notify", "Affiche la notification dans le coin de l'écran.", null],
    ["velna://notif-resize", "Taille de la notification, puis affichage.", { width: 400, height: 300 }],
    ["velna://notif-empty", "Masque la notification.", null],
    ["velna://open-conversation", "Ramène la fenêtre principale au premier plan.", null],
    ["velna://open-task", "Ouvre (ou ramène) la fenêtre d'une tâche.", { taskId: 42 }],
    ["velna://open-order", "Ouvre (ou ramène) la fenêtre d'une commande.", { reference: "C12345" }],
    ["velna://shake", "Secoue la fenêtre principale.", null],
    ["velna://force-update", "Vérifie, télécharge et installe une mise à jour.", null, "danger"],
    ["velna://check-update", "Vérifie si une mise à jour existe.", null]
  ];

  // What the program sends to the pages.
  var OUTBOUND = [
    "velna://update-ready",
    "velna://update-result",
    "velna://idle-away",
    "velna://idle-active",
    "tray:status-changed",
    "tray:open-settings",
    "tray:open-profile"
  ];

  // The client's operations, each with example arguments.
  var OPERATIONS = [
    ["app.getName"], ["app.getVersion"], ["app.getIdentifier"], ["app.getBundleType"], ["app.getShellVersion"],
    ["app.supportsMultipleWindows"], ["app.registerListener", {}, true],
    ["autostart.isEnabled"], ["autostart.enable"], ["autostart.disable"],
    ["notification.show", { title: "Marie Dupont", body: "Bonjour !", actions: [{ id: "reply", title: "Répondre" }] }],
    ["notification.show", { title: "Rappel", schedule: { in: 10000 } }],
    ["notification.batch", { notifications: [{ title: "Un" }, { title: "Deux" }] }],
    ["notification.pending"], ["notification.active"], ["notification.cancelAll"],
    ["notification.removeActive", { ids: [1] }],
    ["notification.createChannel", { id: "messages", name: "Messages", importance: "high", category: "im.received" }],
    ["notification.listChannels"], ["notification.removeChannel", { id: "messages" }],
    ["notification.registerActionTypes", { types: [{ id: "msg", actions: [{ id: "reply", title: "Répondre" }] }] }],
    ["notification.registerListener", {}, true],
    ["notification.isPermissionGranted"], ["notification.requestPermission"],
    ["opener.openUrl", { url: "https://example.com/" }],
    ["path.resolveDirectory", { directory: "downloads" }], ["path.resolve", { paths: ["a", "../b"] }],
    ["path.normalize", { path: "/a//b/../c/" }], ["path.join", { paths: ["a", "b", "c.txt"] }],
    ["path.dirname", { path: "/a/b/c.txt" }], ["path.extname", { path: "/a/b/c.tar.gz" }],
    ["path.basename", { path: "/a/b/c.txt", ext: ".txt" }], ["path.isAbsolute", { path: "a/b" }],
    ["updater.check"], ["updater.download", {}, true], ["updater.install"], ["updater.downloadAndInstall", {}, true],
    ["webview.getAll"], ["webview.position"], ["webview.size"], ["webview.toggleDevtools"],
    ["window.title"], ["window.theme"], ["window.innerPosition"], ["window.outerPosition"], ["window.innerSize"],
    ["window.outerSize"], ["window.scaleFactor"], ["window.currentMonitor"], ["window.primaryMonitor"],
    ["window.availableMonitors"], ["window.monitorFromPoint", { x: 100, y: 100 }], ["window.cursorPosition"],
    ["window.getAll"], ["window.isFocused"], ["window.isVisible"], ["window.isEnabled"], ["window.isDecorated"],
    ["window.isResizable"], ["window.isMinimizable"], ["window.isMaximizable"], ["window.isClosable"],
    ["window.isMinimized"], ["window.isMaximized"], ["window.isFullscreen"], ["window.isAlwaysOnTop"]
  ];

  var logList = document.getElementById("log");

  function time() {
    var d = new Date();
    function two(n) { return (n < 10 ? "0" : "") + n; }
    return two(d.getHours()) + ":" + two(d.getMinutes()) + ":" + two(d.getSeconds());
  }

  function show(value) {
    if (value === undefined) return "";
    try { return JSON.stringify(value); } catch (_) { return String(value); }
  }

  // kind: "in" (from the program), "out" (sent by the page), "refused".
  function log(kind, name, detail) {
    var empty = logList.querySelector(".empty");
    if (empty) empty.remove();
    var li = document.createElement("li");
    li.className = kind;
    var t = document.createElement("span");
    t.className = "time";
    t.textContent = time();
    var dir = document.createElement("span");
    dir.className = "dir";
    dir.textContent = kind === "in" ? "←" : kind === "out" ? "→" : "✕";
    dir.title = kind === "in" ? "reçu du programme" : kind === "out" ? "émis par la page" : "refusé";
    var body = document.createElement("span");
    var n = document.createElement("span");
    n.className = "name";
    n.textContent = name;
    var p = document.createElement("span");
    p.className = "payload";
    p.textContent = detail;
    body.appendChild(n);
    body.appendChild(p);
    li.appendChild(t);
    li.appendChild(dir);
    li.appendChild(body);
    logList.insertBefore(li, logList.firstChild);
  }

  // One-line JSON with a space after each colon and comma, for reading.
  function pretty(value) {
    return JSON.stringify(value, null, 1).replace(/\n\s*/g, " ").replace(/\{ /g, "{").replace(/ \}/g, "}");
  }

  function readPayload(area) {
    var text = area.value.trim();
    if (text === "") return { ok: true, value: null };
    try {
      return { ok: true, value: JSON.parse(text) };
    } catch (err) {
      return { ok: false, error: "JSON invalide : " + err.message };
    }
  }

  function emitFrom(name, area) {
    var read = readPayload(area);
    area.classList.toggle("invalid", !read.ok);
    if (!read.ok) { log("refused", name, read.error); return; }
    if (!window.velna) { log("refused", name, "pont absent : ouvrez cette page dans VELNA Chat"); return; }
    window.velna.emit(name, read.value).then(
      function () { log("out", name, show(read.value)); },
      function (err) { log("refused", name, err.message); });
  }

  function buildCards() {
    var cards = document.getElementById("cards");
    INBOUND.forEach(function (entry, i) {
      var name = entry[0];
      var card = document.createElement("article");
      card.className = "card" + (entry[3] ? " " + entry[3] : "");
      var head = document.createElement("header");
      var num = document.createElement("span");
      num.className = "num";
      num.textContent = String(i + 1);
      var code = document.createElement("code");
      code.textContent = name;
      head.appendChild(num);
      head.appendChild(code);
      var p = document.createElement("p");
      p.textContent = entry[1];
      var area = document.createElement("textarea");
      area.spellcheck = false;
      area.value = pretty(entry[2]);
      area.setAttribute("aria-label", "Charge JSON de " + name);
      var actions = document.createElement("div");
      actions.className = "actions";
      var send = document.createElement("button");
      send.className = "send";
      send.textContent = "Émettre";
      send.addEventListener("click", function () { emitFrom(name, area); });
      actions.appendChild(send);
      if (entry[2] === null) {
        var note = document.createElement("span");
        note.className = "note";
        note.textContent = "charge ignorée par le programme";
        actions.appendChild(note);
      }
      card.appendChild(head);
      card.appendChild(p);
      card.appendChild(area);
      card.appendChild(actions);
      cards.appendChild(card);
    });
  }

  function buildChips() {
    var chips = document.getElementById("chips");
    var byName = {};
    OUTBOUND.forEach(function (name) {
      var li = document.createElement("li");
      li.textContent = name;
      li.title = "écoute en attente";
      chips.appendChild(li);
      byName[name] = li;
    });
    return byName;
  }

  function setBridge(state, text) {
    var el = document.getElementById("bridge");
    el.className = "bridge " + state;
    document.getElementById("bridge-text").textContent = text;
  }

  function windowButton(id, operation) {
    document.getElementById(id).addEventListener("click", function () {
      if (!window.velna) return;
      window.velna.invoke(operation, {}).catch(function (err) { log("refused", operation, err.message); });
    });
  }

  function buildOperations() {
    var select = document.getElementById("op-name");
    var area = document.getElementById("op-args");
    var withChannel = document.getElementById("op-channel");
    OPERATIONS.forEach(function (entry, i) {
      var option = document.createElement("option");
      option.value = String(i);
      option.textContent = entry[0] + (entry[1] ? " " + JSON.stringify(entry[1]) : "");
      select.appendChild(option);
    });
    function pick() {
      var entry = OPERATIONS[Number(select.value)];
      area.value = pretty(entry[1] || {});
      withChannel.checked = !!entry[2];
    }
    select.addEventListener("change", pick);
    pick();
    document.getElementById("op-call").addEventListener("click", function () {
      var name = OPERATIONS[Number(select.value)][0];
      var read = readPayload(area);
      area.classList.toggle("invalid", !read.ok);
      if (!read.ok) { log("refused", name, read.error); return; }
      if (!window.velna) { log("refused", name, "pont absent : ouvrez cette page dans VELNA Chat"); return; }
      var args = read.value || {};
      if (withChannel.checked) {
        var ch = window.velna.channel(function (e) { log("in", e.event, show(e.payload)); });
        args = Object.assign({}, args, { channel: ch.id });
      }
      window.velna.invoke(name, args).then(
        function (value) { log("in", name, "réponse : " + show(value)); },
        function (err) { log("refused", name, err.message); });
    });
  }

  buildCards();
  buildOperations();
  var chips = buildChips();
  velnaTitleBar(document.getElementById("titlebar"));
  windowButton("btn-min", "window.minimize");
  windowButton("btn-max", "window.toggleMaximize");
  windowButton("btn-close", "window.close");
  document.getElementById("clear").addEventListener("click", function () {
    logList.innerHTML = '<li class="empty">Aucun événement pour l\'instant.</li>';
  });
  document.getElementById("demo-send").addEventListener("click", function () {
    emitFrom("demo:notification", document.getElementById("demo-payload"));
  });

  whenVelna(5000).then(function (velna) {
    setBridge("ready", "Pont : connecté");
    velna.invoke("app.getVersion", {}).then(
      function (v) { setBridge("ready", "Pont : connecté · v" + v); },
      function () {});
    OUTBOUND.forEach(function (name) {
      velna.listen(name, function (e) { log("in", e.event, show(e.payload)); }).then(
        function () { chips[name].className = "on"; chips[name].title = "à l'écoute"; },
        function (err) {
          chips[name].className = "off";
          chips[name].title = err.message;
          log("refused", name, err.message);
        });
    });
  }, function () {
    setBridge("absent", "Pont absent : ouvrez cette page dans VELNA Chat");
  });
})();
