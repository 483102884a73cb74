/*
 * Tests the program's real main window and notification popup, built by the setup functions on the
 * fake web engine that make_web_host_factory returns for this executable. The checks read Win32
 * styles and rectangles through each window's HWND on the loop with ui(). Page calls are sent as
 * JSON straight into a FakeWebHost's events.on_call, to check that operations are granted or
 * refused. They also check that events between the page and the app's event bus arrive, in order.
 * Handler state shared with the test thread is read after a ui() round trip or under a mutex.
 */
#include <windows.h>
#include <shellapi.h>

#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "backend_fixture.h"
#include "bridge/events.h"
#include "core/labels.h"
#include "core/setup.h"
#include "tray/tray_render.h"
#include "windows/notif_window.h"
#include "windows/shake.h"

namespace velna::testing {
namespace {

using shell::win32::Win32Window;

// Assumes the window came from the Win32 backend; tests use it to get the HWND and Win32-only
// accessors.
Win32Window& win32(const shell::WindowPtr& window) { return static_cast<Win32Window&>(*window); }

// The program's own main window and popup, as its setup builds them.
class WindowTest : public BackendTest {
protected:
    // Adds MAIN_LABEL to labels before building, then returns the window or null after recording
    // the build error.
    shell::WindowPtr make_main() {
        labels.push_back(MAIN_LABEL);
        auto window = build_main_window(*app, true);
        EXPECT_TRUE(window) << (window ? "" : window.error().message);
        return window ? window.value() : nullptr;
    }
    // Returns the popup by looking it up under NOTIF_LABEL, so a build that succeeded without
    // registering the window still gives null.
    shell::WindowPtr make_popup() {
        labels.push_back(NOTIF_LABEL);
        auto built = build_notif_window(*app);
        EXPECT_TRUE(built) << (built ? "" : built.error().message);
        return app->get_window(NOTIF_LABEL);
    }
};

// Reads the rectangle on the loop thread; it is in physical pixels.
RECT window_rect(const shell::WindowPtr& window) {
    RECT rect{};
    HWND hwnd = win32(window).hwnd();
    ui([&] { GetWindowRect(hwnd, &rect); });
    return rect;
}

TEST_F(WindowTest, WindowLoadsItsPageInTheHostWithItsOptions) {
    auto popup = make_popup();
    ASSERT_TRUE(popup);
    FakeWebHost* host = hosts->host("notif");
    ASSERT_TRUE(host);
    // The popup navigates exactly once, to its own page.
    EXPECT_EQ(host->navigations, std::vector<std::string>{std::string(NOTIF_PAGE_URL)});
    EXPECT_TRUE(host->options.transparent);
    EXPECT_EQ(popup->url().value(), std::string(NOTIF_PAGE_URL));

    HWND hwnd = win32(popup).hwnd();
    const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
    const LONG_PTR ex = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_FALSE(style & WS_CAPTION);
    EXPECT_TRUE(ex & WS_EX_TOPMOST);
    EXPECT_TRUE(ex & WS_EX_TOOLWINDOW) << "no taskbar button";
    EXPECT_TRUE(ex & WS_EX_NOACTIVATE);
    // Built hidden; it appears only when shown.
    EXPECT_FALSE(popup->is_visible().value());
    // 380 x 120 logical pixels, at the display's scale.
    const double scale = popup->scale_factor().value();
    const auto inner = popup->inner_size().value();
    // Rounded to the nearest pixel: at scale 1.25, 380 gives 475.5, truncated to 475, and 120
    // gives exactly 150.
    EXPECT_EQ(inner.width, static_cast<uint32_t>(380 * scale + 0.5));
    EXPECT_EQ(inner.height, static_cast<uint32_t>(120 * scale + 0.5));
}

TEST_F(WindowTest, ThePopupIsAnchoredInTheMonitorsBottomRightCornerAndShownWithoutFocus) {
    auto main = make_main();
    auto popup = make_popup();
    ASSERT_TRUE(main && popup);
    ASSERT_TRUE(eventually([&] { return main->is_visible().value(); }));
    // The main window takes the focus first, so the final check can tell whether showing the popup
    // stole it.
    shell::ignore(main->set_focus());

    anchor_notif_window(*popup);
    ASSERT_TRUE(popup->show());
    const auto monitor = popup->current_monitor().value();
    ASSERT_TRUE(monitor);
    const RECT rect = window_rect(popup);
    const double s = monitor->scale_factor;
    const auto w = static_cast<int32_t>(rect.right - rect.left);
    const auto h = static_cast<int32_t>(rect.bottom - rect.top);
    // The Part's corner: the monitor's size less the margins and the
    // popup's size, without the monitor's offset or its work area.
    EXPECT_EQ(rect.left, static_cast<int32_t>(monitor->size.width) - (static_cast<int32_t>(16 * s) + w));
    EXPECT_EQ(rect.top, static_cast<int32_t>(monitor->size.height) - (static_cast<int32_t>(52 * s) + h));
    EXPECT_TRUE(popup->is_visible().value());
    EXPECT_NE(ui([] { return GetForegroundWindow(); }), win32(popup).hwnd()) << "the popup took the focus";

    // A resize to 400 x 300 keeps it in the corner by its new size.
    ASSERT_TRUE(popup->set_size({400, 300}));
    anchor_notif_window(*popup);
    const RECT resized = window_rect(popup);
    // The new width is scaled and rounded: 400 at 1.25 is 500.
    EXPECT_EQ(resized.right - resized.left, static_cast<LONG>(400 * s + 0.5));
    EXPECT_EQ(resized.left, static_cast<int32_t>(monitor->size.width) -
                                (static_cast<int32_t>(16 * s) + (resized.right - resized.left)));
}

TEST_F(WindowTest, TheShakeVisitsItsNinePositionsAndComesBack) {
    auto main = make_main();
    ASSERT_TRUE(main);
    ASSERT_TRUE(main->set_position({100, 200}));
    std::mutex mutex;
    std::vector<std::pair<LONG, LONG>> moves;
    HWND hwnd = win32(main).hwnd();
    // The handler records the rectangle as each move happens; moves is shared with the test
    // thread, so both sides take the mutex.
    main->on_window_event([&](shell::WindowEvent& event) {
        if (event.kind() != shell::WindowEventKind::Moved) return;
        RECT rect{};
        GetWindowRect(hwnd, &rect);
        std::lock_guard lock(mutex);
        moves.emplace_back(rect.left, rect.top);
    });

    shake_window(main, 100, 200);
    // The empty ui() call lets the moves already queued run before the list is read.
    ui([] {});

    std::lock_guard lock(mutex);
    std::vector<std::pair<LONG, LONG>> want;
    // The expected list has one position per entry in SHAKE_OFFSETS, with y fixed at 200, and the
    // window must end at (100, 200).
    for (int32_t offset : SHAKE_OFFSETS) want.emplace_back(100 + offset, 200);
    EXPECT_EQ(moves, want);
    const auto at = main->outer_position().value();
    EXPECT_EQ(at.x, 100);
    EXPECT_EQ(at.y, 200);
}

TEST_F(WindowTest, TheOverlayBadgeIsSetAndCleared) {
    auto main = make_main();
    ASSERT_TRUE(main);
    auto& window = win32(main);
    ASSERT_TRUE(main->set_overlay_icon(render_badge_icon(3)));
    EXPECT_TRUE(ui([&] { return window.has_overlay(); }));
    ASSERT_TRUE(main->set_overlay_icon(std::nullopt));
    EXPECT_FALSE(ui([&] { return window.has_overlay(); }));
    // A 16 x 16 image of zero pixels is refused, while the rendered badge is accepted and nullopt
    // clears the overlay.
    shell::Image wrong{16, 16, std::vector<uint8_t>(16 * 16 * 4)};
    EXPECT_FALSE(main->set_overlay_icon(wrong));
}

TEST_F(WindowTest, ClosingIsAskedOfTheHandlerWhichMayKeepTheWindow) {
    auto main = make_main();
    ASSERT_TRUE(main);
    bool keep = true;
    int asked = 0;
    main->on_window_event([&](shell::WindowEvent& event) {
        if (event.kind() != shell::WindowEventKind::CloseRequested) return;
        ++asked;
        // prevent_close keeps the window; the handler is asked on every close request.
        if (keep) event.prevent_close();
    });
    HWND hwnd = win32(main).hwnd();
    ui([&] { SendMessageW(hwnd, WM_CLOSE, 0, 0); });
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(app->get_window("main"));

    keep = false;
    ui([&] { SendMessageW(hwnd, WM_CLOSE, 0, 0); });
    EXPECT_EQ(asked, 2);
    // eventually is needed because the window is removed after the handler returns, not during
    // SendMessageW.
    EXPECT_TRUE(eventually([&] { return !app->get_window("main"); }));
    // Once closed, requests on the old pointer fail.
    EXPECT_FALSE(main->show());
}

TEST_F(WindowTest, PageCallsAreJudgedByTheGrantsAndReachTheBus) {
    auto main = make_main();
    ASSERT_TRUE(main);
    std::promise<std::string> heard;
    // The promise is set from the listener, so the test can wait on a thread other than the one
    // that delivers events.
    ASSERT_TRUE(app->listen("velna://shake", [&](const shell::Event& event) { heard.set_value(event.payload); }));
    FakeWebHost* host = hosts->host("main");
    ASSERT_TRUE(host);

    // Builds the page's message {id, op, args} and passes it on the loop thread with the host's
    // current page, as the engine would.
    auto call = [&](const std::string& op, const nlohmann::json& args) {
        const std::string message = nlohmann::json{{"id", 1}, {"op", op}, {"args", args}}.dump();
        return ui([&] { return host->events.on_call(message, host->current); });
    };
    auto emitted = call("event.emit", {{"event", "velna://shake"}, {"payload", {{"n", 1}}}});
    ASSERT_TRUE(emitted) << emitted.error().message;
    auto payload = heard.get_future();
    ASSERT_EQ(payload.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The payload reaches the listener as compact JSON text.
    EXPECT_EQ(payload.get(), R"({"n":1})");

    // window.setSize exists but is not granted to this page, which gives a different message from
    // an operation that does not exist.
    auto refused = call("window.setSize", {{"width", 10}, {"height", 10}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "refused: window.setSize");
    auto unknown = call("window.fly", nlohmann::json::object());
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "unknown operation: window.fly");

    // A listener of the page hears the program's events; after the page
    // has gone to another origin, nothing is delivered to it.
    ASSERT_TRUE(call("event.listen", {{"event", "velna://idle-away"}}));
    ASSERT_TRUE(app->emit("velna://idle-away", "null"));
    EXPECT_TRUE(eventually([&] { return ui([&] { return host->delivered.size() == 1; }); }));
    // After the page moves to another origin, its calls are refused and the earlier listener gets
    // no more events, so delivered stays at 1.
    ui([&] { shell::ignore(host->navigate("https://elsewhere.example/")); });
    ASSERT_FALSE(call("event.emit", {{"event", "velna://shake"}}));
    ASSERT_TRUE(app->emit("velna://idle-away", "null"));
    ui([] {});
    EXPECT_EQ(ui([&] { return host->delivered.size(); }), 1u);
}

TEST_F(WindowTest, APagesEventsReachAListenerInTheOrderItSentThem) {
    auto main = make_main();
    ASSERT_TRUE(main);
    FakeWebHost* host = hosts->host("main");
    ASSERT_TRUE(host);
    constexpr int COUNT = 300;
    std::mutex mutex;
    std::vector<int> heard;
    std::promise<void> all;
    // A listener that is slow now and then: unordered workers would let a
    // later event overtake it.
    ASSERT_TRUE(app->listen("velna://notif-resize", [&](const shell::Event& event) {
        const int n = nlohmann::json::parse(event.payload).at("n").get<int>();
        if (n % 7 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::lock_guard lock(mutex);
        heard.push_back(n);
        // Set once, when the 300th event arrives; later sets cannot happen because the count stops
        // there.
        if (heard.size() == COUNT) all.set_value();
    }));
    // All 300 calls are made inside one ui() call, so they are queued in a known order before any
    // listener runs.
    ui([&] {
        for (int n = 0; n < COUNT; ++n) {
            const std::string message = nlohmann::json{
                {"id", n + 1},
                {"op", "event.emit"},
                {"args", {{"event", "velna://notif-resize"}, {"payload", {{"n", n}}}}}}.dump();
            ASSERT_TRUE(host->events.on_call(message, host->current));
        }
    });
    // Waits at most 60 seconds, so a lost event fails the test instead of hanging it.
    ASSERT_EQ(all.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    std::lock_guard lock(mutex);
    std::vector<int> expected(COUNT);
    for (int n = 0; n < COUNT; ++n) expected[n] = n;
    EXPECT_EQ(heard, expected);
}

TEST_F(WindowTest, AWindowWhoseEngineCannotStartIsNotCreated) {
    // fail makes the fake host factory refuse to start the engine, and the window must then not be
    // registered.
    hosts->fail = true;
    auto window = build_main_window(*app, true);
    ASSERT_FALSE(window);
    EXPECT_EQ(window.error().message, "cannot create the web view: the engine is not installed");
    EXPECT_FALSE(app->get_window("main"));
}

}  // namespace
}  // namespace velna::testing

namespace velna::shell::win32 {
// The tests' executable has the fake engine.
std::unique_ptr<WebHostFactory> make_web_host_factory() { return std::make_unique<testing::FakeWebHostFactory>(); }
}  // namespace velna::shell::win32
