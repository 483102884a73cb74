/*
 * Tests the notification popup: its creation options, anchor_notif_window placing its outer corner
 * near the bottom right of its monitor, and the notify, notif-resize and notif-empty handlers.
 * FakeWindow records each call as text, and move_to and resize_to build the exact expected
 * strings. std::to_string prints doubles with six decimals, so resize_to(400, 300) reads "resize
 * 400.000000x300.000000". The handler fixture builds the popup through build_notif_window and
 * gives it a 1920 x 1080 monitor at scale 1 and a 380 x 120 outer size, which anchor at 1524, 908.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "config/config.h"
#include "fake_shell.h"
#include "windows/notif_window.h"

namespace velna {
namespace {

using testing::FakeApp;
using testing::FakeWindow;

std::string move_to(int x, int y) { return "move " + std::to_string(x) + "," + std::to_string(y); }
std::string resize_to(double w, double h) { return "resize " + std::to_string(w) + "x" + std::to_string(h); }

std::shared_ptr<FakeWindow> built_popup(FakeApp& app) {
    EXPECT_TRUE(build_notif_window(app).ok());
    return app.fake_window("notif");
}

TEST(NotifWindow, IsCreatedHiddenUnfocusedFramelessAboveAndOffTheTaskbar) {
    FakeApp app;
    const auto popup = built_popup(app);
    ASSERT_TRUE(popup);
    const auto& o = popup->options;
    EXPECT_EQ(o.url, NOTIF_PAGE_URL);
    EXPECT_EQ(o.title, "VELNA Notifications");
    EXPECT_FALSE(o.visible);
    EXPECT_FALSE(o.decorations);
    EXPECT_TRUE(o.transparent);
    EXPECT_TRUE(o.always_on_top);
    EXPECT_TRUE(o.skip_taskbar);
    EXPECT_FALSE(o.resizable);
    EXPECT_FALSE(o.focused);
    EXPECT_FALSE(o.shadow);
    EXPECT_TRUE(o.drag_drop_handler);
    EXPECT_EQ(o.inner_size.width, 380);
    EXPECT_EQ(o.inner_size.height, 120);
    EXPECT_FALSE(o.min_inner_size);
    EXPECT_FALSE(o.on_new_window);
    EXPECT_FALSE(o.on_document_title);
    EXPECT_TRUE(popup->calls().empty()) << "the popup gets its place only when first shown";
}

TEST(NotifWindow, CreationFailureIsReturned) {
    FakeApp app;
    app.fail_create_label = "notif";
    EXPECT_FALSE(build_notif_window(app).ok());
}

struct AnchorCase {
    const char* name;
    shell::Monitor monitor;
    shell::PhysicalSize popup;
    shell::PhysicalPosition expected;
};

class Anchoring : public ::testing::TestWithParam<AnchorCase> {};

// The corner is the monitor size minus the popup's outer size minus a margin of 16 by 52 times the
// monitor scale, clamped at 0 and to the int range. For example, 1920 - 380 - 16 = 1524 and 1080 -
// 120 - 52 = 908.
TEST_P(Anchoring, PlacesOuterCornerFromMonitorSizeMinusMarginsAndPopup) {
    const auto& c = GetParam();
    FakeWindow popup(shell::WindowOptions{});
    popup.monitor = c.monitor;
    popup.outer = c.popup;
    anchor_notif_window(popup);
    EXPECT_EQ(popup.calls(), std::vector<std::string>{move_to(c.expected.x, c.expected.y)});
}

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// At scale 1.5 the margins are 24 and 78, so 2880 - 600 - 24 = 2256. A width of 1905 gives 1920 -
// 1905 - 16 = -1, clamped to 0. In the last row, 4,000,000,000 - 1 - 52 exceeds int and is capped
// at 2147483647. At 1.1, 1920 - 418 - 17 = 1485 and 1080 - 132 - 57 = 891.
INSTANTIATE_TEST_SUITE_P(
    Cases, Anchoring,
    ::testing::Values(
        AnchorCase{"DefaultPopupAtScale1", {{0, 0}, {1920, 1080}, 1.0}, {380, 120}, {1524, 908}},
        AnchorCase{"ResizedPopupAtScale1", {{0, 0}, {1920, 1080}, 1.0}, {400, 300}, {1504, 728}},
        // Margins 24 and 78 at 1.5.
        AnchorCase{"ResizedPopupAtScale1_5", {{0, 0}, {2880, 1620}, 1.5}, {600, 450}, {2256, 1092}},
        // 17.6 and 57.2 are truncated to 17 and 57, not rounded.
        AnchorCase{"MarginsTruncatedAtScale1_1", {{0, 0}, {1920, 1080}, 1.1}, {418, 132}, {1485, 891}},
        AnchorCase{"LargerThanMonitor", {{0, 0}, {1920, 1080}, 1.0}, {2500, 1400}, {0, 0}},
        AnchorCase{"OnlyTheWidthTooLarge", {{0, 0}, {1920, 1080}, 1.0}, {1905, 120}, {0, 908}},
        AnchorCase{"OnlyTheHeightTooLarge", {{0, 0}, {1920, 1080}, 1.0}, {380, 1028}, {1524, 0}},
        AnchorCase{"ExactlyZeroStaysZero", {{0, 0}, {1920, 1080}, 1.0}, {1904, 1028}, {0, 0}},
        // The monitor's own desktop position is not added.
        AnchorCase{"MonitorRightOfPrimary", {{1920, 0}, {1280, 1024}, 1.0}, {380, 120}, {884, 852}},
        AnchorCase{"MonitorAboveLeftOfPrimary", {{-1280, -1024}, {1280, 1024}, 1.0}, {380, 120}, {884, 852}},
        // A scale that is not a number gives margins of 0; an infinite one
        // saturates and pushes the popup to the edge.
        AnchorCase{"ScaleNotANumber", {{0, 0}, {1920, 1080}, NaN}, {380, 120}, {1540, 960}},
        AnchorCase{"ScaleInfinite", {{0, 0}, {1920, 1080}, INF}, {380, 120}, {0, 0}},
        AnchorCase{"HugeSizesDoNotWrap", {{0, 0}, {4000000000u, 4000000000u}, 1.0}, {4000000000u, 1}, {0, 2147483647}}),
    [](const ::testing::TestParamInfo<AnchorCase>& info) { return info.param.name; });

// Without a monitor, the anchor makes no call at all.
TEST(NotifAnchoring, LeavesThePopupWhereItIsWithoutAMonitor) {
    FakeWindow popup(shell::WindowOptions{});
    popup.outer = {380, 120};
    anchor_notif_window(popup);
    EXPECT_TRUE(popup.calls().empty());
}

// When queries fail, no move is made, though the fake may record other calls.
TEST(NotifAnchoring, LeavesThePopupWhereItIsWhenItsQueriesFail) {
    FakeWindow popup(shell::WindowOptions{});
    popup.monitor = shell::Monitor{{0, 0}, {1920, 1080}, 1.0};
    popup.fail = true;
    anchor_notif_window(popup);
    for (const auto& call : popup.calls()) EXPECT_EQ(call.rfind("move", 0), std::string::npos) << call;
}

class NotifHandlers : public ::testing::Test {
protected:
    void SetUp() override {
        popup = built_popup(app);
        popup->monitor = shell::Monitor{{0, 0}, {1920, 1080}, 1.0};
        popup->outer = {380, 120};
    }
    FakeApp app;
    std::shared_ptr<FakeWindow> popup;
};

// The handler anchors before showing, so the popup appears already in place. The payload is not
// read.
TEST_F(NotifHandlers, NotifyAnchorsThenShowsWithoutFocus) {
    handle_notify(app, {"velna://notify", "{\"anything\": 1}", 1});
    EXPECT_EQ(popup->calls(), (std::vector<std::string>{move_to(1524, 908), "show"}));
    EXPECT_TRUE(popup->visible);
}

// When the popup cannot be placed, it is still shown wherever it was.
TEST_F(NotifHandlers, NotifyStillShowsWhenThePopupCannotBePlaced) {
    popup->monitor.reset();
    handle_notify(app, {"velna://notify", "null", 1});
    EXPECT_EQ(popup->calls(), std::vector<std::string>{"show"});
}

// Each notify anchors again, so a popup moved to 5, 5 returns to 1524, 908.
TEST_F(NotifHandlers, NotifyWhileShownAnchorsAgain) {
    handle_notify(app, {"velna://notify", "null", 1});
    popup->position = {5, 5};  // the user or the window manager moved it
    handle_notify(app, {"velna://notify", "null", 1});
    EXPECT_EQ(popup->calls(),
              (std::vector<std::string>{move_to(1524, 908), "show", move_to(1524, 908), "show"}));
}

struct ResizeCase {
    const char* name;
    const char* payload;
    double width;
    double height;
    int x;  // where the popup's outer top-left corner goes on a 1920 x 1080 screen
    int y;
};

class NotifResize : public NotifHandlers, public ::testing::WithParamInterface<ResizeCase> {};

// Resize comes before the move, so the anchor uses the new outer size.
TEST_P(NotifResize, SizesThenAnchorsByTheNewSizeThenShows) {
    const auto& c = GetParam();
    handle_notif_resize(app, {"velna://notif-resize", c.payload, 1});
    EXPECT_EQ(popup->calls(), (std::vector<std::string>{resize_to(c.width, c.height), move_to(c.x, c.y), "show"}));
}

// Width and height come only from numeric fields. Missing or non-numeric fields, or a payload that
// is not an object, keep 380 x 120. A height at or below zero becomes 1, giving 1080 - 1 - 52 =
// 1027. A width of 0 is kept, giving 1920 - 0 - 16 = 1904. For 400.5 x 300.25, the expected corner
// matches an outer size of 400 x 300.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotifResize,
    ::testing::Values(ResizeCase{"Both", R"({"width": 400, "height": 300})", 400, 300, 1504, 728},
                      ResizeCase{"Fractions", R"({"width": 400.5, "height": 300.25})", 400.5, 300.25, 1504, 728},
                      ResizeCase{"Empty", "{}", 380, 120, 1524, 908},
                      ResizeCase{"NotAnObject", "[400, 300]", 380, 120, 1524, 908},
                      ResizeCase{"HeightZeroRaisedToOne", R"({"height": 0})", 380, 1, 1524, 1027},
                      ResizeCase{"NegativeHeightRaisedToOne", R"({"width": 200, "height": -5})", 200, 1, 1704, 1027},
                      ResizeCase{"WidthHasNoLowerBound", R"({"width": 0, "height": 50})", 0, 50, 1904, 978},
                      ResizeCase{"NumericStringsAreNotNumbers", R"({"width": "400", "height": "300"})", 380, 120, 1524, 908},
                      ResizeCase{"OtherKeysIgnored", R"({"w": 1, "height": 90, "x": 3})", 380, 90, 1524, 938}),
    [](const ::testing::TestParamInfo<ResizeCase>& info) { return info.param.name; });

// Payload sizes are logical. At scale 1.5 the fake's outer size becomes 600 x 450 and the margins
// 24 and 78, giving 2880 - 600 - 24 = 2256 and 1620 - 450 - 78 = 1092.
TEST_F(NotifHandlers, ResizeAtScale1_5UsesPhysicalSizeAndScaledMargins) {
    popup->monitor = shell::Monitor{{0, 0}, {2880, 1620}, 1.5};
    handle_notif_resize(app, {"velna://notif-resize", R"({"width": 400, "height": 300})", 1});
    EXPECT_EQ(popup->outer.width, 600u);
    EXPECT_EQ(popup->outer.height, 450u);
    EXPECT_EQ(popup->calls(), (std::vector<std::string>{resize_to(400, 300), move_to(2256, 1092), "show"}));
}

TEST_F(NotifHandlers, ResizeWithTextThatIsNotJsonChangesNothing) {
    // Text that does not parse, including a trailing comma, is dropped before any resize. The
    // popup is neither changed nor shown, unlike the valid non-object payload above.
    for (const char* payload : {"", "{", "width=400", "{\"width\": 400,}"}) {
        handle_notif_resize(app, {"velna://notif-resize", payload, 1});
    }
    EXPECT_TRUE(popup->calls().empty());
    EXPECT_FALSE(popup->visible);
}

// Each notif-empty hides the popup, even when it is already hidden, and neither one anchors.
TEST_F(NotifHandlers, EmptyHidesAndNeverMoves) {
    handle_notify(app, {"velna://notify", "null", 1});
    handle_notif_empty(app, {"velna://notif-empty", "null", 1});
    handle_notif_empty(app, {"velna://notif-empty", "null", 1});
    EXPECT_EQ(popup->calls(), (std::vector<std::string>{move_to(1524, 908), "show", "hide", "hide"}));
    EXPECT_FALSE(popup->visible);
}

// With no popup built, the handlers find no window and create none.
TEST(NotifHandlersWithoutPopup, DoNothing) {
    FakeApp app;
    handle_notify(app, {"velna://notify", "null", 1});
    handle_notif_resize(app, {"velna://notif-resize", "{}", 1});
    handle_notif_empty(app, {"velna://notif-empty", "null", 1});
    EXPECT_TRUE(app.created.empty());
    EXPECT_TRUE(app.windows.empty());
}

}  // namespace
}  // namespace velna
