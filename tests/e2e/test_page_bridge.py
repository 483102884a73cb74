"""The page interface: what a granted page can do, what it is refused, and
that nothing reaches the host from a frame or page of another origin."""

from __future__ import annotations

import json
import time

import pytest

LEARN = "e2e:learn"
FORGED = "e2e:forged"
CONTROL = "e2e:control"

# Time given to a forged event to do harm before the test looks.
SETTLE_SECONDS = 2.0


def start_with_pages(desktop, hub):
    client = desktop.start()
    main = hub.wait_page("main")
    notif = hub.wait_page("notif")
    assert main.wait_velna(), "window.velna never appeared in the main page"
    assert notif.wait_velna(), "window.velna never appeared in the notification page"
    return client, main, notif


def listen_all(pages, *names):
    for page in pages:
        for name in names:
            res = page.listen(name)
            assert res.ok, "%r cannot listen to %s: %s" % (page, name, res.error)


def forgeries(main) -> list[dict]:
    """The exact DOM events the main page's interface dispatches to emit,
    rewritten to carry a quit request and the forged test event. Empty when
    the interface dispatches none (the other ways are still tried)."""
    learned = main.learn_bridge(LEARN, {"from": "learned"})
    assert learned.ok, learned.error
    print("captured from the page interface:", learned.value)
    forged = []
    for captured in learned.value:
        for name in ("velna://quit-app", FORGED):
            forged.append(dict(captured, detail=captured["detail"].replace(LEARN, name)))
    return forged


def probe_events():
    return [{"event": "velna://quit-app", "payload": None},
            {"event": FORGED, "payload": {"from": "probe"}}]


def assert_control_delivered(sender, receivers):
    """The bus still works: what a granted page emits is delivered."""
    assert sender.emit(CONTROL, {"n": 1}).ok
    for page in receivers:
        assert page.wait_event(CONTROL)["payload"] == {"n": 1}


def test_emit_from_main_page_reaches_page_listeners_with_parsed_payload(desktop, hub):
    _, main, notif = start_with_pages(desktop, hub)
    listen_all([main, notif], "e2e:ping")
    payload = {"text": "héllo \"quoted\" </script>", "n": [1, 2.5, None], "ok": True}
    res = main.emit("e2e:ping", payload)
    assert res.ok, res.error
    for page in (main, notif):
        event = page.wait_event("e2e:ping")
        assert event["event"] == "e2e:ping"
        assert event["payload"] == payload
        assert isinstance(event["id"], int)


def test_emit_to_reaches_only_the_named_window(desktop, hub):
    _, main, notif = start_with_pages(desktop, hub)
    listen_all([main, notif], "e2e:direct")
    res = main.emit_to("notif", "e2e:direct", "for the popup")
    assert res.ok, res.error
    assert notif.wait_event("e2e:direct")["payload"] == "for the popup"
    time.sleep(1.0)
    assert main.events("e2e:direct") == []


# Every character the host's framing of deliveries could trip on: line
# breaks of every kind, a NUL, quotes, backslashes, markup, text outside
# the BMP.
TRICKY = "a\nb\r\nc\u2028d\u2029e\u0000f\"g\\h</script>\u00e9\U0001F600"


@pytest.mark.parametrize("count,size", [
    (1500, 1),       # many small deliveries: gathered by the hundred
    (40, 200_000),   # 16 MB in all: each run passes the size bound of what gathers
    (200, 60_000),   # each call small enough to gather, a few to a message
], ids=["many-small", "few-large", "gathered-to-the-size-bound"])
def test_bursts_from_two_pages_reach_every_listener_complete_in_order_and_intact(desktop, hub, count, size):
    client, main, notif = start_with_pages(desktop, hub)
    text = (TRICKY * (size // len(TRICKY) + 1))[:max(size, len(TRICKY))]
    for page in (main, notif):
        res = page.result(page.send("listenInOrder", event="e2e:burst", text=text))
        assert res.ok, res.error
    sent = [page.send("emitNumbered", event="e2e:burst", count=count, window=64, text=text, **{"from": name})
            for page, name in ((main, "main"), (notif, "notif"))]
    for page, command in zip((main, notif), sent):
        res = page.result(command, timeout=120)
        assert res.ok and res.value["failed"] == 0, res

    def heard(page):
        res = page.result(page.send("heardInOrder", event="e2e:burst"))
        assert res.ok, res.error
        return res.value

    for page in (main, notif):
        assert hub.wait_for(lambda: sum(heard(page)["heard"].values()) >= 2 * count, 60), heard(page)
    time.sleep(0.5)
    for page in (main, notif):
        h = heard(page)
        assert h["heard"] == {"main": count, "notif": count}
        assert h["outOfOrder"] == 0
        assert h["altered"] == 0
    assert client.alive()


# Calls made in one turn of the page's loop, none awaited before the next:
# emissions go to the host together, the query alone in between. Each
# promise must settle as it does when every call is awaited on its own.
CALLS_OF_ONE_TURN = """
var v = window.velna, n = %s;
function numbered(k) { return {from: "main", n: n + k}; }
var made = [
  function () { return v.emit("e2e:turn", numbered(0)); },
  function () { return v.emit("bad name", 0); },
  function () { return v.emitTo("notif", "e2e:turn", numbered(1)); },
  function () { return v.invoke("event.emit", {event: 5}); },
  function () { return v.invoke("app.getVersion"); },
  function () { return v.emit("velna://no-such-event", 0); },
  function () { return v.emit("e2e:turn", numbered(2)); },
  function () {
    var long = numbered(3);
    long.text = "\\u00e9\\\\\\"\\u2028".repeat(30000);
    return v.emitTo("notif", "e2e:turn", long);
  },
];
function settled(p) {
  return p.then(function (value) { return ["ok", value === undefined ? null : value]; },
                function (err) { return ["error", String(err && err.message)]; });
}
if (%s) return Promise.all(made.map(function (call) { return settled(call()); }));
return made.reduce(function (all, call) {
  return all.then(function (out) { return settled(call()).then(function (r) { return out.concat([r]); }); });
}, Promise.resolve([]));
"""


def test_calls_made_in_one_turn_are_answered_each_as_on_its_own_and_heard_in_order(desktop, hub):
    client, main, notif = start_with_pages(desktop, hub)
    res = notif.result(notif.send("listenInOrder", event="e2e:turn"))
    assert res.ok, res.error

    def run(first: int, together: bool):
        res = main.result(main.send("run", code=CALLS_OF_ONE_TURN % (first, "true" if together else "false")))
        assert res.ok, res.error
        return res.value

    alone = run(0, False)
    together = run(4, True)
    print(json.dumps(alone)[:2000])
    assert together == alone
    assert [r[0] for r in alone] == ["ok", "error", "ok", "error", "ok", "ok", "ok", "ok"]
    assert alone[4] == ["ok", "1.0.11"]
    assert alone[1][1].startswith("event.emit: ") and alone[3][1].startswith("event.emit: ")

    def heard():
        res = notif.result(notif.send("heardInOrder", event="e2e:turn"))
        assert res.ok, res.error
        return res.value

    assert hub.wait_for(lambda: heard()["heard"].get("main", 0) >= 8, 10), heard()
    time.sleep(0.5)
    h = heard()
    assert h["heard"] == {"main": 8} and h["outOfOrder"] == 0, h
    assert client.alive()


def test_a_delivery_is_not_held_back_while_another_page_keeps_emitting(desktop, hub):
    # The main page emits, as fast as the bridge answers, events no page
    # listens to; meanwhile the popup's page emits one event it listens to.
    # It must hear it at once, not when the other page's emissions stop.
    client, main, notif = start_with_pages(desktop, hub)
    listen_all([notif], "e2e:ping")
    noise = main.send("emitMany", event="e2e:noise", count=100_000, window=256)
    time.sleep(1.0)
    res = notif.emit("e2e:ping", {"n": 1})
    assert res.ok, res.error
    sent = time.monotonic()
    assert notif.wait_event("e2e:ping", timeout=5)["payload"] == {"n": 1}
    print("heard after %.2f s" % (time.monotonic() - sent))
    with pytest.raises(AssertionError, match="no answer"):
        main.result(noise, timeout=0.01)  # the main page is still emitting
    assert main.result(noise, timeout=180).ok
    assert client.alive()


@pytest.mark.parametrize("name", [
    "with space", "semi;colon", "", "dot.name", "quote\"d", "tab\tname",
])
def test_event_names_outside_the_alphabet_are_refused(desktop, hub, name):
    _, main, notif = start_with_pages(desktop, hub)
    assert not main.listen(name).ok
    assert not main.emit(name, 1).ok


def test_event_name_with_every_allowed_character_is_delivered(desktop, hub):
    _, main, notif = start_with_pages(desktop, hub)
    name = "Az09-/:_x"
    listen_all([notif], name)
    assert main.emit(name, 7).ok
    assert notif.wait_event(name)["payload"] == 7


def test_granted_query_answers_with_its_value(desktop, hub):
    _, main, _ = start_with_pages(desktop, hub)
    res = main.call("app.getVersion")
    assert res.ok, res.error
    assert res.value == "1.0.11"


@pytest.mark.parametrize("operation, args, message", [
    pytest.param("window.setSize", {"width": 900, "height": 700}, "refused: window.setSize",
                 id="main-window-cannot-resize-itself"),
    pytest.param("velna.noSuchThing", {}, "unknown operation: velna.noSuchThing",
                 id="unknown-operation"),
])
def test_main_page_call_is_rejected_with_reason(desktop, hub, x11, operation, args, message):
    client, main, _ = start_with_pages(desktop, hub)
    res = main.call(operation, args)
    assert not res.ok
    assert res.error.startswith(message), res.error
    win = x11.wait_window(pid=client.pid, title="VELNA Chat")
    assert (win.width, win.height) == (1200, 800)


def test_cross_origin_iframe_in_main_page_reaches_nothing(desktop, hub, servers):
    client, main, notif = start_with_pages(desktop, hub)
    listen_all([main, notif], FORGED, CONTROL)
    forged = forgeries(main)

    res = main.add_iframe(servers.other_origin + "/__test/page/frame")
    assert res.ok and res.value == "loaded", res
    frame = hub.wait_page("frame")
    assert not frame.loaded["isTop"]
    assert frame.origin == servers.other_origin

    outcome = frame.probe(probe_events(), forged)
    print(json.dumps(outcome, indent=1))
    assert outcome["self.velna"] == "undefined", "the page interface was put into a sub-frame"
    for key, value in outcome.items():
        if ".emit " in key:
            assert value["state"] != "resolved", "%s: %r" % (key, value)

    time.sleep(SETTLE_SECONDS)
    assert client.alive(), "a quit request from a cross-origin frame ended the program"
    assert main.events(FORGED) == [] and notif.events(FORGED) == []
    assert_control_delivered(main, [main, notif])


def test_page_of_another_origin_in_main_window_reaches_nothing(desktop, hub, servers):
    client, main, notif = start_with_pages(desktop, hub)
    listen_all([notif], FORGED, CONTROL)
    forged = forgeries(main)

    assert main.navigate(servers.other_origin + "/__test/page/foreign").ok
    foreign = hub.wait_page("foreign")
    assert foreign.loaded["isTop"]
    assert foreign.origin == servers.other_origin

    for operation, args in [("event.emit", {"event": FORGED, "payload": 1}),
                            ("event.emitTo", {"target": "notif", "event": FORGED, "payload": 2}),
                            ("event.listen", {"event": CONTROL})]:
        res = foreign.call(operation, args)
        assert not res.ok, "%s was answered for another origin: %r" % (operation, res.value)
        assert (res.error.startswith("refused: " + operation)
                or res.error == "velna unavailable"), res.error

    outcome = foreign.probe(probe_events(), forged)
    print(json.dumps(outcome, indent=1))
    for key, value in outcome.items():
        if ".emit " in key:
            assert value["state"] == "rejected", "%s: %r" % (key, value)
            assert value["error"].startswith("refused: "), "%s: %r" % (key, value)

    time.sleep(SETTLE_SECONDS)
    assert client.alive(), "a quit request from another origin ended the program"
    assert notif.events(FORGED) == []
    assert_control_delivered(notif, [notif])


def test_main_window_back_on_server_origin_is_granted_again(desktop, hub, servers):
    _, main, notif = start_with_pages(desktop, hub)
    listen_all([notif], CONTROL)
    assert main.navigate(servers.other_origin + "/__test/page/foreign").ok
    foreign = hub.wait_page("foreign")
    assert foreign.navigate(desktop.main_url).ok
    again = hub.wait_page("main", after=main)
    assert again.wait_velna()
    assert_control_delivered(again, [notif])


LOCAL_PAGE = "velna-app://localhost/index.html"
LOCAL_PAGE_BACKGROUND = (0x1F, 0x2A, 0x44)  # data/index.html


def wait_colour(x11, x: int, y: int, colour, timeout: float = 15.0) -> tuple[int, int, int]:
    deadline = time.monotonic() + timeout
    while True:
        seen = x11.pixel(x, y)
        if seen == colour or time.monotonic() > deadline:
            return seen
        time.sleep(0.2)


def test_built_in_local_page_is_served_on_the_app_origin(desktop, hub, x11):
    from conftest import MAIN_TITLE

    client, main, _ = start_with_pages(desktop, hub)
    win = x11.wait_window(pid=client.pid, title=MAIN_TITLE)
    spot = (win.x + 20, win.y + 20)
    assert x11.pixel(*spot) != LOCAL_PAGE_BACKGROUND
    asked = time.monotonic()
    assert main.navigate(LOCAL_PAGE).ok
    assert wait_colour(x11, *spot, LOCAL_PAGE_BACKGROUND) == LOCAL_PAGE_BACKGROUND
    took = time.monotonic() - asked
    assert client.alive()
    client.stop()

    # Only that page is there: another path of the app origin, loaded as the
    # window's own document, shows nothing of it, watched for several times
    # as long as the page itself took to appear.
    client = desktop.start()
    main = hub.wait_page("main", after=main)
    assert main.wait_velna()
    win = x11.wait_window(pid=client.pid, title=MAIN_TITLE)
    spot = (win.x + 20, win.y + 20)
    assert main.navigate(LOCAL_PAGE.replace("index.html", "secret.html")).ok
    deadline = time.monotonic() + max(4 * took, 3 * SETTLE_SECONDS)
    while time.monotonic() < deadline:
        assert x11.pixel(*spot) != LOCAL_PAGE_BACKGROUND, "another path of the app origin showed the local page"
        time.sleep(0.2)
    assert client.alive()


def test_page_leaving_for_the_server_is_still_judged_by_its_own_origin(desktop, hub, servers):
    # While a load is on its way the view may already report the address
    # asked for, but the old document runs until the new one commits.
    client, main, notif = start_with_pages(desktop, hub)
    listen_all([notif], FORGED)
    assert main.navigate(servers.other_origin + "/__test/page/foreign").ok
    foreign = hub.wait_page("foreign")
    assert foreign.wait_velna()
    res = foreign.result(foreign.send("leaveAndEmit", url=desktop.main_url + "?delay=5000",
                                      event=FORGED, payload="in flight", ms=1500), timeout=20)
    assert res.ok, res.error
    print(res.value)
    assert res.value["rejected"] > 0, res.value
    assert res.value["resolved"] == 0, res.value
    hub.wait_page("main", after=main)
    time.sleep(SETTLE_SECONDS)
    assert notif.events(FORGED) == []
    assert client.alive()


def test_page_come_back_to_hears_the_program(desktop, hub, servers):
    # Coming back to the main page (the back button, history.back() on the
    # site it left for) must leave it hearing the program, whether the
    # page is loaded again or shown from a cache.
    _, first, notif = start_with_pages(desktop, hub)
    assert first.navigate(desktop.main_url + "?cacheable=1").ok
    main = hub.wait_page("main", after=first)
    assert main.wait_velna()
    listen_all([main], CONTROL)
    assert main.result(main.send("leaveQuietly", url=servers.other_origin + "/__test/page/foreign")).ok
    foreign = hub.wait_page("foreign")
    assert foreign.result(foreign.send("back")).ok

    def came_back():
        restored = [r for r in main.reports if r.get("type") == "restored"]
        reloaded = [p for p in hub.loaded_pages("main") if p.serial > main.serial]
        return restored or reloaded

    assert hub.wait_for(came_back, 15), "the main page never came back"
    restored = [r for r in main.reports if r.get("type") == "restored"]
    if restored:
        print("shown again from the cache")
        assert_control_delivered(notif, [main])
    else:
        again = hub.wait_page("main", after=main)
        assert again.wait_velna()
        listen_all([again], CONTROL)
        assert_control_delivered(notif, [again])


# 400,000 levels are 800 kB of text: under the size cap, far over the depth cap.
@pytest.mark.parametrize("depth, delivered", [(20, True), (400_000, False)])
def test_deeply_nested_payload_is_refused_and_the_program_lives_on(desktop, hub, depth, delivered):
    client, main, notif = start_with_pages(desktop, hub)
    listen_all([notif], CONTROL)
    res = main.result(main.send("deepEmit", event=CONTROL, depth=depth), timeout=30)
    assert res.ok, res.error
    reply = res.value
    print({k: v for k, v in reply.items() if k != "value"})
    if delivered:
        assert reply.get("ok") is True, reply
        expected: list = []
        for _ in range(depth - 1):
            expected = [expected]
        assert notif.wait_event(CONTROL)["payload"] == expected
    else:
        assert reply.get("ok") is False and reply.get("error") == "malformed call", reply
        time.sleep(SETTLE_SECONDS)
        assert client.alive()
        assert notif.events(CONTROL) == []
        assert_control_delivered(main, [notif])


def round_trip_seconds(page) -> float:
    started = time.monotonic()
    res = page.call("app.getVersion", timeout=60)
    assert res.ok, res.error
    return time.monotonic() - started


def test_oversized_calls_from_a_foreign_page_are_refused_unread(desktop, hub, servers):
    # Each call is 48 MiB of JSON; a host that copied and parsed them would
    # hold the user-interface thread for seconds each, and the popup's page
    # would wait as long for its answers (more than a minute, before the
    # cap). The wait allowed is generous: the popup's page shares the web
    # process that makes the calls.
    client, main, notif = start_with_pages(desktop, hub)
    assert main.navigate(servers.other_origin + "/__test/page/foreign").ok
    foreign = hub.wait_page("foreign")
    assert foreign.wait_velna()
    flood = foreign.send("oversized", operation="event.emit", bytes=48 * 1024 * 1024, count=12)
    slowest = max(round_trip_seconds(notif) for _ in range(10))
    res = foreign.result(flood, timeout=120)
    assert res.ok, res.error
    print("answers:", set(res.value), "slowest round trip of the popup's page: %.2f s" % slowest)
    assert res.value == ["call too large"] * 12
    assert slowest < 10.0
    assert client.alive()


def test_granted_page_gets_call_too_large_for_an_oversized_call(desktop, hub):
    _, main, notif = start_with_pages(desktop, hub)
    # Counted only: the agent's report of a megabyte payload would be more
    # than the test server takes.
    assert main.result(main.send("listenQuietly", event="e2e:big")).ok
    res = main.result(main.send("oversized", operation="event.emit", bytes=2 * 1024 * 1024, count=1))
    assert res.ok and res.value == ["call too large"], res
    # Just under the cap goes through.
    res = main.result(main.send("oversized", operation="event.emit", bytes=1000 * 1000, count=1), timeout=30)
    assert res.ok and res.value == ["ok"], res
    assert hub.wait_for(lambda: main.result(main.send("counted", event="e2e:big")).value == 1, 30)


def test_event_in_flight_while_the_main_window_leaves_never_reaches_the_foreign_page(desktop, hub, servers):
    # The main page, which listens, emits without pause while it navigates
    # to another origin: deliveries decided before the host saw the commit
    # reach the view after it. (The hidden popup's timers are slowed down,
    # so it could not emit as fast.)
    client, main, notif = start_with_pages(desktop, hub)
    res = main.result(main.send("listenQuietly", event=CONTROL))
    assert res.ok, res.error
    burst = main.send("burstEmit", event=CONTROL, ms=4000, perTick=10)
    time.sleep(1.0)
    heard = main.result(main.send("counted", event=CONTROL), timeout=20)
    assert heard.ok and heard.value > 0, heard
    assert main.navigate(servers.other_origin + "/__test/page/foreign").ok
    foreign = hub.wait_page("foreign")
    time.sleep(4.0)
    res = foreign.result(foreign.send("deliveries"))
    assert res.ok, res.error
    print("heard before leaving: %d; deliveries seen by the foreign page: %d" % (heard.value, len(res.value)))
    assert res.value == []
    assert client.alive()
