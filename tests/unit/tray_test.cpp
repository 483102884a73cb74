/*
 * Exercises the tray module against the fake shell: building the icon and its menu, applying
 * update-tray payloads, answering menu picks and pointer events, and the order in which setup
 * builds the tray and registers listeners. The fixture starts with TrayData managed, a visible
 * main window, a hidden popup and the tray built by build_tray. It reads state back under the same
 * mutexes the handlers use. Tray and window effects are checked through the ordered call logs of
 * FakeTray and FakeWindow, and page notifications through app.emitted.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/events.h"
#include "core/setup.h"
#include "fake_shell.h"
#include "tray/tray.h"
#include "tray/tray_data.h"
#include "tray/tray_render.h"

namespace velna {
namespace {

using shell::ButtonState;
using shell::MouseButton;
using shell::TrayMenuEntry;
using shell::TrayPointerEvent;
using shell::TrayPointerKind;
using testing::FakeApp;
using testing::FakeTray;
using testing::FakeWindow;

using Strings = std::vector<std::string>;

// Placed between the product name and the unread count in every tooltip expectation that has a
// count; with no unread messages the tooltip is the bare name.
const std::string DASH = "\xE2\x80\x94";

// Sets only these three fields, so tests can vary kind, button and state one at a time.
TrayPointerEvent pointer(TrayPointerKind kind, MouseButton button, ButtonState state) {
    TrayPointerEvent event;
    event.kind = kind;
    event.button = button;
    event.state = state;
    return event;
}

// The one pointer event the click handler acts on; OnlyTheReleaseOfALeftClickIsHandled shows that
// every other combination tried is ignored.
const TrayPointerEvent LEFT_UP = pointer(TrayPointerKind::Click, MouseButton::Left, ButtonState::Up);

// A started program as far as the tray goes: TrayData from start-up, the
// main window and popup, and the tray built by the setup's step.
class TrayTest : public ::testing::Test {
protected:
    // The tray is built only after both windows exist. A failed ASSERT returns from SetUp, and
    // gtest then skips the test body, so tests never run with a null tray or window.
    void SetUp() override {
        data = std::make_shared<TrayData>();
        app.managed.manage(data);
        shell::WindowOptions main_options;
        main_options.label = "main";
        main_options.visible = true;
        ASSERT_TRUE(app.create_window(main_options).ok());
        shell::WindowOptions notif_options;
        notif_options.label = "notif";
        notif_options.visible = false;
        ASSERT_TRUE(app.create_window(notif_options).ok());
        ASSERT_TRUE(build_tray(app).ok());
        tray = app.fake_tray("velna-tray");
        ASSERT_TRUE(tray);
        main = app.fake_window("main");
    }

    // Calls the update handler directly with the event a listener would deliver, so each test sees
    // its effects synchronously.
    void update(const std::string& payload) { handle_update_tray(app, shell::Event{EVENT_UPDATE_TRAY, payload, 1}); }
    // Writes under TrayData's mutex without drawing anything, so a test can set a starting state
    // that only a later click or menu pick will show.
    void set_data(const std::string& status, uint32_t unread) {
        std::lock_guard lock(data->mutex);
        data->status = status;
        data->unread = unread;
    }
    // Returned as a pair so that one EXPECT_EQ compares status and count together.
    std::pair<std::string, uint32_t> read_data() {
        std::lock_guard lock(data->mutex);
        return {data->status, data->unread};
    }
    // Erasing the entry under the app's mutex makes the handlers find no main window, while the
    // fixture's `main` pointer keeps the FakeWindow alive for inspection.
    void remove_main() {
        std::lock_guard lock(app.mutex);
        app.windows.erase("main");
    }

    FakeApp app;
    std::shared_ptr<TrayData> data;
    std::shared_ptr<FakeTray> tray;
    std::shared_ptr<FakeWindow> main;
};

TEST_F(TrayTest, BuildsTheIconWithItsNineEntriesInOrder) {
    const auto& options = tray->options;
    EXPECT_EQ(options.id, "velna-tray");
    EXPECT_EQ(options.image, render_tray_image("online"));
    EXPECT_EQ(options.tooltip, "VELNA Chat");
    // Left click must not open the menu, because handle_tray_click uses it to toggle the main
    // window.
    EXPECT_FALSE(options.menu_on_left_click);
    EXPECT_TRUE(options.on_pointer);
    EXPECT_TRUE(options.on_menu);

    struct Row {
        TrayMenuEntry::Kind kind;
        std::string id, label;
        bool enabled;
    };
    const auto item = TrayMenuEntry::Kind::Item;
    const auto separator = TrayMenuEntry::Kind::Separator;
    // Two status items, two page items, a disabled version line and quit, with three separators
    // between them; enabled is compared only for items.
    const std::vector<Row> want = {
        {item, "online", "Disponible", true},   {item, "busy", "Occupé", true},
        {separator, "", "", false},             {item, "profile", "Profil", true},
        {item, "settings", "Paramètres", true}, {separator, "", "", false},
        {item, "version", "VELNA Chat v1.0.11", false}, {separator, "", "", false},
        {item, "quit", "Quitter VELNA Chat", true},
    };
    ASSERT_EQ(options.menu.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const auto& entry = options.menu[i];
        EXPECT_EQ(entry.kind, want[i].kind) << i;
        EXPECT_EQ(entry.id, want[i].id) << i;
        EXPECT_EQ(entry.label, want[i].label) << i;
        if (entry.kind == item) {
            EXPECT_EQ(entry.enabled, want[i].enabled) << i;
        }
        // Only the first two entries, the status items, carry an icon.
        EXPECT_EQ(entry.icon.has_value(), i < 2) << i;
    }
    EXPECT_EQ(*options.menu[0].icon, status_dot_icon(COLOUR_ONLINE));
    EXPECT_EQ(*options.menu[1].icon, status_dot_icon(COLOUR_BUSY));

    // build_tray stores the created icon in a managed TrayHandle, which the other handlers reach
    // through app.managed.
    auto handle = app.managed.get<TrayHandle>();
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->tray, shell::TrayPtr(tray));
    // Everything is set through the options, so no call is recorded on the fake icon after
    // building.
    EXPECT_TRUE(tray->calls().empty());
}

TEST_F(TrayTest, FailingTrayCreationFailsTheBuild) {
    // A second FakeApp whose tray creation fails; the fixture's own tray plays no part. No
    // TrayHandle is stored on failure.
    FakeApp other;
    other.fail_create_tray = true;
    auto built = build_tray(other);
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().message, "cannot create the tray icon");
    EXPECT_FALSE(other.managed.get<TrayHandle>());
}

TEST_F(TrayTest, UpdateSetsStateTrayAndBadge) {
    // An object payload stores status and count. The tray then redraws its image and tooltip and
    // reports the count as launcher 3. The main window has no overlays, so it gets a badged window
    // icon. An update emits nothing to the pages.
    update(R"({"unread": 3, "status": "away"})");
    EXPECT_EQ(read_data(), (std::pair<std::string, uint32_t>{"away", 3}));
    EXPECT_EQ(tray->calls(), (Strings{"image", "tooltip VELNA Chat " + DASH + " 3 messages non lus", "launcher 3"}));
    EXPECT_EQ(tray->image, render_tray_image("away"));
    EXPECT_EQ(main->calls(), Strings{"icon badge"});
    EXPECT_EQ(main->icon, render_badged_window_icon(3).rgba);
    EXPECT_TRUE(app.emitted.empty());

    // The two-element array form [unread, status] is accepted too. A count of zero gives the bare
    // tooltip, a launcher count of 0 and a plain window icon.
    update(R"([0, "online"])");
    EXPECT_EQ(read_data(), (std::pair<std::string, uint32_t>{"online", 0}));
    EXPECT_EQ(tray->tooltip, "VELNA Chat");
    EXPECT_EQ(tray->image, render_tray_image("online"));
    EXPECT_EQ(tray->launcher_count, 0u);
    EXPECT_EQ(main->calls().back(), "icon plain");
    EXPECT_FALSE(main->icon);
}

TEST_F(TrayTest, BadgeGoesOnTheTaskbarOverlayWhereThereIsOne) {
    // With overlays available, the badge goes on the overlay and the window icon is left alone. No
    // launcher count is set, so the tray logs only image and tooltip.
    main->has_overlays = true;
    update(R"({"unread": 3, "status": "online"})");
    EXPECT_EQ(main->calls(), Strings{"overlay badge"});
    EXPECT_EQ(main->overlay, render_badge_icon(3));
    EXPECT_FALSE(main->icon);
    EXPECT_EQ(tray->calls(), (Strings{"image", "tooltip VELNA Chat " + DASH + " 3 messages non lus"}));

    update(R"({"unread": 0, "status": "online"})");
    EXPECT_EQ(main->calls().back(), "overlay clear");
    EXPECT_FALSE(main->overlay);

    // The left click that brings the window back puts the badge back too.
    set_data("online", 7);
    // The window must be hidden for the click to show it; the badge drawn is for the 7 just
    // stored, not the earlier 3.
    main->visible = false;
    handle_tray_click(app, LEFT_UP);
    EXPECT_EQ(main->calls().back(), "overlay badge");
    EXPECT_EQ(main->overlay, render_badge_icon(7));
}

TEST_F(TrayTest, UpdateKeepsAnUnknownStatusAsSentAndDrawsItGreen) {
    // Status is case-sensitive: "Busy" is kept verbatim and drawn with the online image. The extra
    // key is ignored, and one unread gives the singular wording.
    update(R"({"unread": 1, "status": "Busy", "conversation": 12})");
    EXPECT_EQ(read_data(), (std::pair<std::string, uint32_t>{"Busy", 1}));
    EXPECT_EQ(tray->image, render_tray_image("online"));
    EXPECT_EQ(tray->tooltip, "VELNA Chat " + DASH + " 1 message non lu");
}

TEST_F(TrayTest, RejectedUpdateChangesNothing) {
    set_data("busy", 5);
    // Each payload breaks one rule: a missing field, a negative or fractional count, a null
    // status, an array of three, a repeated key, text that is not JSON, or nothing. Each must
    // leave the stored state and both call logs untouched.
    for (const char* payload : {R"({"unread": 2})", R"({"unread": -1, "status": "away"})",
                                R"({"unread": 1.5, "status": "away"})", R"({"status": "away"})",
                                R"({"unread": 2, "status": null})", R"([2, "away", 3])",
                                R"({"unread": 2, "status": "away", "unread": 3})", "not json", ""}) {
        update(payload);
        EXPECT_EQ(read_data(), (std::pair<std::string, uint32_t>{"busy", 5})) << payload;
    }
    EXPECT_TRUE(tray->calls().empty());
    EXPECT_TRUE(main->calls().empty());
}

TEST_F(TrayTest, UpdateWithoutMainWindowStillUpdatesStateAndTray) {
    // With no main window the badge and launcher steps are skipped, but the state, image and
    // tooltip still change.
    remove_main();
    update(R"({"unread": 4, "status": "busy"})");
    EXPECT_EQ(read_data(), (std::pair<std::string, uint32_t>{"busy", 4}));
    EXPECT_EQ(tray->calls(), (Strings{"image", "tooltip VELNA Chat " + DASH + " 4 messages non lus"}));
}

// Every tray call made by the three handlers must run with the TrayHandle's mutex held and
// TrayData's mutex released; a breach adds a suffix to the recorded name.
TEST_F(TrayTest, HandlersNeverHoldBothLocks) {
    auto handle = app.managed.get<TrayHandle>();
    Strings seen;
    // Whether a lock is held is asked from another thread: try_lock on a
    // mutex the calling thread holds would not say.
    const auto free_for_others = [](std::mutex& mutex) {
        bool free = false;
        std::thread([&] {
            free = mutex.try_lock();
            if (free) mutex.unlock();
        }).join();
        return free;
    };
    // during_call runs inside each FakeTray call, while the handler still holds whatever locks it
    // holds.
    tray->during_call = [&](const std::string& what) {
        const bool data_free = free_for_others(data->mutex);
        const bool handle_free = free_for_others(handle->mutex);
        seen.push_back(what + (data_free ? "" : " with TrayData held") + (handle_free ? " unguarded" : ""));
    };
    update(R"({"unread": 2, "status": "away"})");
    handle_tray_menu(app, "busy");
    ASSERT_TRUE(main->hide().ok());
    handle_tray_click(app, LEFT_UP);
    const std::string tooltip = "tooltip VELNA Chat " + DASH + " 2 messages non lus";
    // Three calls come from the update, image and tooltip from the menu pick, and the launcher
    // count from the click that shows the hidden window.
    EXPECT_EQ(seen, (Strings{"image", tooltip, "launcher 2", "image", tooltip, "launcher 2"}));
}

TEST_F(TrayTest, StatusItemsSetStatusRedrawAndTellThePages) {
    // Picking busy keeps the count of 7 and redraws with it. The new status is broadcast to every
    // page (empty target) as a JSON string.
    set_data("away", 7);
    handle_tray_menu(app, "busy");
    EXPECT_EQ(read_data(), (std::pair<std::string, uint32_t>{"busy", 7}));
    EXPECT_EQ(tray->image, render_tray_image("busy"));
    EXPECT_EQ(tray->tooltip, "VELNA Chat " + DASH + " 7 messages non lus");
    ASSERT_EQ(app.emitted.size(), 1u);
    EXPECT_EQ(app.emitted[0].target, "");
    EXPECT_EQ(app.emitted[0].name, "tray:status-changed");
    EXPECT_EQ(app.emitted[0].payload, "\"busy\"");

    handle_tray_menu(app, "online");
    EXPECT_EQ(read_data().first, "online");
    EXPECT_EQ(tray->image, render_tray_image("online"));
    ASSERT_EQ(app.emitted.size(), 2u);
    EXPECT_EQ(app.emitted[1].payload, "\"online\"");
    // The menu touches neither the window nor its badge.
    EXPECT_TRUE(main->calls().empty());
}

TEST_F(TrayTest, StatusItemWithoutMainWindowUpdatesButEmitsNothing) {
    // Without a main window the status is still applied and drawn, but no event is emitted.
    remove_main();
    handle_tray_menu(app, "busy");
    EXPECT_EQ(read_data().first, "busy");
    EXPECT_EQ(tray->image, render_tray_image("busy"));
    EXPECT_TRUE(app.emitted.empty());
}

TEST_F(TrayTest, ProfileAndSettingsRaiseTheMainWindowThenTellThePage) {
    // Each page item brings the hidden main window back by unminimize, show and focus, in that
    // order, then emits its event with a null payload. Only the calls made after `before` are
    // compared.
    for (const auto& [id, event] : {std::pair{"profile", "tray:open-profile"}, {"settings", "tray:open-settings"}}) {
        ASSERT_TRUE(main->hide().ok());
        app.emitted.clear();
        const std::size_t before = main->calls().size();
        handle_tray_menu(app, id);
        const Strings calls = main->calls();
        EXPECT_EQ(Strings(calls.begin() + static_cast<long>(before), calls.end()),
                  (Strings{"unminimize", "show", "focus"}))
            << id;
        ASSERT_EQ(app.emitted.size(), 1u);
        EXPECT_EQ(app.emitted[0].name, event);
        EXPECT_EQ(app.emitted[0].payload, "null");
    }
    // Without the main window, the pick emits nothing.
    remove_main();
    app.emitted.clear();
    handle_tray_menu(app, "profile");
    EXPECT_TRUE(app.emitted.empty());
}

TEST_F(TrayTest, QuitEndsTheProgramWithStatusZero) {
    handle_tray_menu(app, "quit");
    EXPECT_EQ(app.exit_requests, std::vector<int>{0});

    // With the loop unreachable, the fake throws ExitNow instead of recording a request. The
    // handler must let it escape rather than return, and the code must still be 0.
    app.exit_loop_reachable = false;
    try {
        handle_tray_menu(app, "quit");
        ADD_FAILURE() << "quit returned although the loop could not be reached";
    } catch (const FakeApp::ExitNow& exit) {
        EXPECT_EQ(exit.code, 0);
    }
}

TEST_F(TrayTest, OtherIdsDoNothing) {
    // Menu ids must match exactly. The disabled version item, a differently cased or padded id,
    // the empty id, and away, a status with no menu item, all leave everything unchanged.
    for (const char* id : {"version", "Busy", "QUIT", "", "away", "online "}) handle_tray_menu(app, id);
    EXPECT_EQ(read_data(), (std::pair<std::string, uint32_t>{"online", 0}));
    EXPECT_TRUE(tray->calls().empty());
    EXPECT_TRUE(main->calls().empty());
    EXPECT_TRUE(app.emitted.empty());
    EXPECT_TRUE(app.exit_requests.empty());
}

TEST_F(TrayTest, OnlyTheReleaseOfALeftClickIsHandled) {
    // Presses, other buttons, double clicks and hover events all leave both logs empty.
    for (const auto& event : {pointer(TrayPointerKind::Click, MouseButton::Left, ButtonState::Down),
                              pointer(TrayPointerKind::Click, MouseButton::Right, ButtonState::Up),
                              pointer(TrayPointerKind::Click, MouseButton::Middle, ButtonState::Up),
                              pointer(TrayPointerKind::DoubleClick, MouseButton::Left, ButtonState::Up),
                              pointer(TrayPointerKind::DoubleClick, MouseButton::Left, ButtonState::Down),
                              pointer(TrayPointerKind::Enter, MouseButton::Left, ButtonState::Up),
                              pointer(TrayPointerKind::Move, MouseButton::Left, ButtonState::Up),
                              pointer(TrayPointerKind::Leave, MouseButton::Left, ButtonState::Up)})
        handle_tray_click(app, event);
    EXPECT_TRUE(main->calls().empty());
    EXPECT_TRUE(tray->calls().empty());
}

TEST_F(TrayTest, LeftClickHidesAVisibleMainWindowAndBringsItBackWithItsBadge) {
    // A visible main window is only hidden. The next click shows and focuses it, then restores the
    // badge for the stored 12 together with the launcher count.
    set_data("online", 12);
    handle_tray_click(app, LEFT_UP);
    EXPECT_EQ(main->calls(), Strings{"hide"});

    handle_tray_click(app, LEFT_UP);
    EXPECT_EQ(main->calls(), (Strings{"hide", "show", "focus", "icon badge"}));
    EXPECT_EQ(main->icon, render_badged_window_icon(12).rgba);
    EXPECT_EQ(tray->calls(), Strings{"launcher 12"});

    // Two more clicks hide and show again, now with a zero count, so the icon goes plain and
    // launcher 0 is set.
    set_data("online", 0);
    handle_tray_click(app, LEFT_UP);
    handle_tray_click(app, LEFT_UP);
    EXPECT_EQ(main->calls().back(), "icon plain");
    EXPECT_EQ(tray->calls().back(), "launcher 0");
}

TEST_F(TrayTest, LeftClickTreatsAnUnknownVisibilityAsHidden) {
    // With the fake failing, the visibility query gives no answer. The handler shows the window as
    // if it were hidden, without unminimize, and the icon is plain because unread is 0.
    main->fail = true;
    handle_tray_click(app, LEFT_UP);
    EXPECT_EQ(main->calls(), (Strings{"show", "focus", "icon plain"}));
}

TEST_F(TrayTest, LeftClickWithoutMainWindowDoesNothing) {
    // The click must not touch the tray either when the window is gone.
    remove_main();
    handle_tray_click(app, LEFT_UP);
    EXPECT_TRUE(tray->calls().empty());
}

TEST_F(TrayTest, TheIconsCallbacksReachTheHandlers) {
    // Goes through the callbacks stored in the tray options, not through direct handler calls.
    tray->pick("busy");
    EXPECT_EQ(read_data().first, "busy");
    tray->click(LEFT_UP);
    EXPECT_EQ(main->calls(), Strings{"hide"});
}

TEST(SetupTray, BuildsTheTrayAfterThePopupAndListensForUpdatesSecond) {
    FakeApp app;
    app.managed.manage(std::make_shared<TrayData>());
    // setup_app registers the quit listener first and the update-tray listener second. A delivered
    // update then redraws the tray that setup built.
    ASSERT_TRUE(setup_app(app).ok());
    EXPECT_TRUE(app.fake_tray("velna-tray"));
    ASSERT_GE(app.listened.size(), 2u);
    EXPECT_EQ(app.listened[0], "velna://quit-app");
    EXPECT_EQ(app.listened[1], "velna://update-tray");

    app.deliver("velna://update-tray", R"({"unread": 2, "status": "busy"})");
    EXPECT_EQ(app.fake_tray("velna-tray")->image, render_tray_image("busy"));
}

TEST(SetupTray, FailedTrayFailsTheSetupBeforeAnyListener) {
    FakeApp app;
    app.managed.manage(std::make_shared<TrayData>());
    app.fail_create_tray = true;
    // A tray that cannot be created makes setup_app fail before it registers any listener.
    EXPECT_FALSE(setup_app(app).ok());
    EXPECT_TRUE(app.listened.empty());
}

}  // namespace
}  // namespace velna
