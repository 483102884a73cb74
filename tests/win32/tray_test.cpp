/*
 * Tests the Win32 tray icon that the fixture's app creates, checking both the icon's state in the
 * notification area and the events it reports. Each fixture test builds its tray with make_tray,
 * whose callbacks record pointer events and menu choices into the fixture's two vectors. The test
 * thread sends requests such as set_tooltip, set_image, set_visible and remove, which only report
 * success. It then calls settle() and reads the icon back on the loop through ui(), so the read
 * comes after the queued work. The last test checks tray_tip_text on its own, with no app.
 */
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <thread>
#include <vector>

#include "backend_fixture.h"
#include "shell/win32/win32_tray.h"
#include "tray/tray.h"
#include "tray/tray_render.h"

namespace velna::testing {
namespace {

using shell::win32::Win32Tray;

// Everything queued to the loop so far has run.
void settle() { ui([] {}); }

// Fixture holding what the tray's callbacks report, so each test can compare the recorded sequence
// once its ui() call has returned.
class TrayTest : public BackendTest {
protected:
    // Creates the tray with the program's own image, tooltip and menu; on failure it records a
    // test failure with the error message and returns null, which each test stops on with
    // ASSERT_TRUE.
    std::shared_ptr<Win32Tray> make_tray() {
        shell::TrayOptions options;
        options.id = "velna-tray";
        options.image = render_tray_image("online");
        options.tooltip = "VELNA Chat";
        options.menu = tray_menu_entries();
        // The handlers capture this, so they fill this fixture's vectors for as long as the tray
        // lives within the test.
        options.on_pointer = [this](const shell::TrayPointerEvent& event) { pointer_events.push_back(event); };
        options.on_menu = [this](const std::string& id) { chosen.push_back(id); };
        auto tray = app->create_tray(std::move(options));
        EXPECT_TRUE(tray) << (tray ? "" : tray.error().message);
        // The cast is needed because the checks use Win32Tray accessors such as tip, window,
        // additions and menu_chosen.
        return tray ? std::static_pointer_cast<Win32Tray>(tray.value()) : nullptr;
    }

    std::vector<shell::TrayPointerEvent> pointer_events;
    std::vector<std::string> chosen;
};

TEST_F(TrayTest, TheIconIsAddedWithItsTooltipAndFollowsRequests) {
    auto tray = make_tray();
    ASSERT_TRUE(tray);
    EXPECT_TRUE(ui([&] { return tray->in_notification_area(); }));
    EXPECT_EQ(ui([&] { return tray->tip(); }), L"VELNA Chat");

    ASSERT_TRUE(tray->set_tooltip("VELNA Chat — 3 messages non lus"));
    ASSERT_TRUE(tray->set_image(render_tray_image("busy")));
    // Requests return before the icon changes; settle() lets both queued changes run before the
    // tip is read.
    settle();
    EXPECT_EQ(ui([&] { return tray->tip(); }),
              L"VELNA Chat \u2014 3 messages non lus");

    ASSERT_TRUE(tray->set_visible(false));
    settle();
    EXPECT_FALSE(ui([&] { return tray->in_notification_area(); }));
    ASSERT_TRUE(tray->set_visible(true));
    settle();
    EXPECT_TRUE(ui([&] { return tray->in_notification_area(); }));

    // The app finds the tray by its id until remove; afterwards the lookup is empty and further
    // requests fail.
    EXPECT_EQ(app->get_tray("velna-tray"), tray);
    ASSERT_TRUE(tray->remove());
    settle();
    EXPECT_FALSE(ui([&] { return tray->in_notification_area(); }));
    EXPECT_FALSE(app->get_tray("velna-tray"));
    EXPECT_FALSE(tray->set_tooltip("late"));
}

TEST_F(TrayTest, ABurstOfChangesEndsOnTheLastOne) {
    auto tray = make_tray();
    ASSERT_TRUE(tray);
    // From a worker thread, then from this one, as fast as they can: the
    // area ends on the very last image and tip asked for.
    auto burst = [&](int first) {
        // Each burst makes 400 image and tip changes; the second starts at 1000, so its last tip
        // is number 1399.
        for (int n = first; n < first + 400; ++n) {
            ASSERT_TRUE(tray->set_image(render_tray_image(n % 2 ? "busy" : "online")));
            ASSERT_TRUE(tray->set_tooltip("VELNA Chat \u2014 " + std::to_string(n) + " messages non lus"));
        }
    };
    std::thread other(burst, 0);
    // Joining before the second burst fixes the order: all of the worker's requests come first, so
    // 1399 really is the last one asked for.
    other.join();
    burst(1000);
    settle();
    EXPECT_EQ(ui([&] { return tray->tip(); }), L"VELNA Chat \u2014 1399 messages non lus");
    EXPECT_TRUE(ui([&] { return tray->in_notification_area(); }));
}

TEST_F(TrayTest, TheIconComesBackWhenExplorerRestarts) {
    auto tray = make_tray();
    ASSERT_TRUE(tray);
    const int before = ui([&] { return tray->additions(); });
    HWND window = ui([&] { return tray->window(); });
    // Registered message names give the same id in every process, so this is the message the tray
    // window receives when the taskbar is rebuilt.
    const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
    ui([&] { SendMessageW(window, taskbar_created, 0, 0); });
    // One TaskbarCreated message must add the icon again exactly once.
    EXPECT_EQ(ui([&] { return tray->additions(); }), before + 1);
    EXPECT_TRUE(ui([&] { return tray->in_notification_area(); }));
}

TEST_F(TrayTest, PointerMessagesReachTheHandlerAsEvents) {
    auto tray = make_tray();
    ASSERT_TRUE(tray);
    HWND window = ui([&] { return tray->window(); });
    // What the notification area sends with NOTIFYICON_VERSION_4: the event
    // in lParam's low word, the anchor point in wParam.
    for (UINT event : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONUP, WM_LBUTTONDBLCLK, WM_MOUSEMOVE}) {
        // Window message WM_APP + 2 with the anchor (30, 40) packed into wParam's low and high
        // words, and the event in lParam's low word with 1 in its high word.
        ui([&] { SendMessageW(window, WM_APP + 2, MAKEWPARAM(30, 40), MAKELPARAM(event, 1)); });
    }
    // One event per message, in sending order: index 1 is WM_LBUTTONUP, a left click in the Up
    // state at (30, 40).
    ASSERT_EQ(pointer_events.size(), 5u);
    EXPECT_EQ(pointer_events[1].kind, shell::TrayPointerKind::Click);
    EXPECT_EQ(pointer_events[1].button, shell::MouseButton::Left);
    EXPECT_EQ(pointer_events[1].state, shell::ButtonState::Up);
    EXPECT_EQ(pointer_events[1].position.x, 30);
    EXPECT_EQ(pointer_events[1].position.y, 40);
    EXPECT_EQ(pointer_events[0].state, shell::ButtonState::Down);
    EXPECT_EQ(pointer_events[2].button, shell::MouseButton::Right);
    EXPECT_EQ(pointer_events[3].kind, shell::TrayPointerKind::DoubleClick);
    EXPECT_EQ(pointer_events[4].kind, shell::TrayPointerKind::Move);
}

TEST_F(TrayTest, OnlyEnabledItemsAreReportedChosen) {
    auto tray = make_tray();
    ASSERT_TRUE(tray);
    ui([&] {
        // Indices 0 to 9 run past the menu's end, so the reported list also shows that
        // out-of-range indices are dropped.
        for (std::size_t index = 0; index < 10; ++index) tray->menu_chosen(index);
    });
    // The separators (2, 5, 7) and the greyed version line (6) are never
    // reported; nor is an index past the end.
    EXPECT_EQ(chosen, (std::vector<std::string>{"online", "busy", "profile", "settings", "quit"}));
}

// tray_tip_text converts to UTF-16 and cuts the result to at most 127 units: 200 'x' characters
// become 127.
TEST(TrayText, TheTooltipIsCutToTheAreasLengthOnACharacterBoundary) {
    EXPECT_EQ(shell::win32::tray_tip_text("VELNA Chat"), L"VELNA Chat");
    EXPECT_EQ(shell::win32::tray_tip_text(std::string(200, 'x')).size(), 127u);
    // U+1F600 is two UTF-16 units; the cut never splits it.
    std::string text(126, 'x');
    text += "\xF0\x9F\x98\x80";
    // 126 units plus the two-unit character would make 128, which is over 127, so the whole
    // character is dropped and 126 remain.
    EXPECT_EQ(shell::win32::tray_tip_text(text), std::wstring(126, L'x'));
}

}  // namespace
}  // namespace velna::testing
