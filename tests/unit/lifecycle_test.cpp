/*
 * Exercises app setup and the process lifecycle against FakeApp. setup_app builds the main window,
 * then the notification popup, then the quit listener. The tests also cover the main window's
 * startup visibility from arguments and marker files, the close-button rule, quit_app and the
 * second-instance handler. Marker tests use TempDataDir, which points the fake's data_dir at a
 * fresh folder for each test and puts markers in its APP_IDENTIFIER subfolder. A test that resets
 * data_dir models a data folder that cannot be resolved.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "config/config.h"
#include "core/lifecycle.h"
#include "core/setup.h"
#include "fake_shell.h"
#include "prefs/markers.h"

namespace velna {
namespace {

using testing::FakeApp;
using shell::WindowEventKind;

class TempDataDir : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the current test name keep the folder apart across tests and runs.
        // remove_all first clears whatever an interrupted earlier run left under the same name.
        base = std::filesystem::temp_directory_path() /
               ("velna-unit-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(base);
        std::filesystem::create_directories(base);
        app.data_dir = base.string();
    }
    void TearDown() override { std::filesystem::remove_all(base); }

    std::filesystem::path app_dir() const { return base / APP_IDENTIFIER; }
    // A marker is a file holding "1" or, with as_directory, a directory; ADirectoryCountsAsAMarker
    // shows that its presence alone counts.
    void put_marker(const char* name, bool as_directory = false) {
        std::filesystem::create_directories(app_dir());
        if (as_directory) std::filesystem::create_directories(app_dir() / name);
        else std::ofstream(app_dir() / name) << "1";
    }

    std::filesystem::path base;
    FakeApp app;
};

TEST_F(TempDataDir, SetupBuildsMainThenPopupAndRegistersQuitListener) {
    ASSERT_TRUE(setup_app(app).ok());
    // Creation order is fixed, main before notif, and the quit listener is the first listener
    // registered.
    EXPECT_EQ(app.created, (std::vector<std::string>{"main", "notif"}));
    auto main = app.fake_window("main");
    EXPECT_EQ(main->options.url, MAIN_PAGE_URL);
    EXPECT_EQ(main->options.title, "VELNA Chat");
    EXPECT_FALSE(main->options.decorations);
    EXPECT_FALSE(main->options.shadow);
    EXPECT_FALSE(main->options.drag_drop_handler);
    EXPECT_EQ(main->options.inner_size.width, 1200);
    EXPECT_EQ(main->options.inner_size.height, 800);
    ASSERT_TRUE(main->options.min_inner_size);
    EXPECT_EQ(main->options.min_inner_size->width, 800);
    EXPECT_EQ(main->options.min_inner_size->height, 600);
    auto notif = app.fake_window("notif");
    EXPECT_FALSE(notif->options.visible);
    EXPECT_FALSE(notif->options.focused);
    EXPECT_EQ(notif->options.url, NOTIF_PAGE_URL);
    EXPECT_EQ(app.listened.front(), "velna://quit-app");
}

struct VisibilityCase {
    std::vector<std::string> args;
    bool start_foreground_marker;
    bool resolvable;
    bool visible;
};

// Mixing the fixture with parameters gives each visibility row its own data folder.
class MainVisibility : public TempDataDir, public ::testing::WithParamInterface<VisibilityCase> {};

TEST_P(MainVisibility, FollowsMinimizedArgumentAndMarker) {
    const auto& c = GetParam();
    app.arguments = c.args;
    if (c.start_foreground_marker) put_marker(START_FOREGROUND_MARKER);
    if (!c.resolvable) app.data_dir.reset();
    ASSERT_TRUE(setup_app(app).ok());
    EXPECT_EQ(app.fake_window("main")->options.visible, c.visible);
}

// Main starts hidden only when some argument equals "--minimized" exactly and no
// START_FOREGROUND_MARKER is found. The argument counts at any position, including the first. The
// marker cannot be found when data_dir is unset, so both unresolvable rows stay hidden. Different
// case, an "=1" suffix or a leading space all fail the match.
INSTANTIATE_TEST_SUITE_P(
    Cases, MainVisibility,
    ::testing::Values(VisibilityCase{{"velna-chat"}, false, true, true},
                      VisibilityCase{{"velna-chat", "--minimized"}, false, true, false},
                      VisibilityCase{{"velna-chat", "--minimized"}, true, true, true},
                      VisibilityCase{{"velna-chat", "--minimized"}, false, false, false},
                      VisibilityCase{{"velna-chat", "--minimized"}, true, false, false},
                      VisibilityCase{{"velna-chat", "x", "--minimized", "y"}, false, true, false},
                      VisibilityCase{{"--minimized"}, false, true, false},
                      VisibilityCase{{"velna-chat", "--Minimized"}, false, true, true},
                      VisibilityCase{{"velna-chat", "--minimized=1"}, false, true, true},
                      VisibilityCase{{"velna-chat", " --minimized"}, false, true, true},
                      VisibilityCase{{"velna-chat", "--other"}, false, true, true}));

// With no markers present, both reads return their default, true. Checking for a marker must not
// create the app folder.
TEST_F(TempDataDir, ReadsDoNotCreateTheDataFolder) {
    EXPECT_TRUE(read_start_minimized(app));
    EXPECT_TRUE(read_close_to_tray(app));
    EXPECT_FALSE(std::filesystem::exists(app_dir()));
}

TEST_F(TempDataDir, ADirectoryCountsAsAMarker) {
    put_marker(CLOSE_QUIT_MARKER, /*as_directory=*/true);
    put_marker(START_FOREGROUND_MARKER, /*as_directory=*/true);
    EXPECT_FALSE(read_close_to_tray(app));
    EXPECT_FALSE(read_start_minimized(app));
}

// Without the close-quit marker, a close request hides main, the handler returns true, and nothing
// asks the loop to exit.
TEST_F(TempDataDir, CloseHidesByDefault) {
    ASSERT_TRUE(setup_app(app).ok());
    auto main = app.fake_window("main");
    EXPECT_TRUE(main->fire(WindowEventKind::CloseRequested));
    EXPECT_FALSE(main->visible);
    EXPECT_TRUE(app.exit_requests.empty());
}

// With CLOSE_QUIT_MARKER the handler returns false, asks the loop for status 0 and makes no call
// on the window.
TEST_F(TempDataDir, CloseQuitsWithCloseQuitMarker) {
    put_marker(CLOSE_QUIT_MARKER);
    ASSERT_TRUE(setup_app(app).ok());
    auto main = app.fake_window("main");
    EXPECT_FALSE(main->fire(WindowEventKind::CloseRequested));
    EXPECT_EQ(app.exit_requests, std::vector<int>{0});
    EXPECT_TRUE(main->calls().empty());
}

TEST_F(TempDataDir, OtherWindowEventsAreIgnored) {
    put_marker(CLOSE_QUIT_MARKER);
    ASSERT_TRUE(setup_app(app).ok());
    auto main = app.fake_window("main");
    // These kinds return false and act on nothing, even with the marker that would make a close
    // request exit.
    for (auto kind : {WindowEventKind::Moved, WindowEventKind::Resized, WindowEventKind::Focused,
                      WindowEventKind::Unfocused, WindowEventKind::Destroyed}) {
        EXPECT_FALSE(main->fire(kind));
    }
    EXPECT_TRUE(app.exit_requests.empty());
    EXPECT_TRUE(main->calls().empty());
}

// Each label fails in its own FakeApp, and the error must name that window. The listener comes
// after both windows, so it must never be registered.
TEST_F(TempDataDir, SetupFailsWhenAWindowCannotBeCreated) {
    for (const char* label : {"main", "notif"}) {
        FakeApp failing;
        failing.data_dir = base.string();
        failing.fail_create_label = label;
        auto result = setup_app(failing);
        ASSERT_FALSE(result.ok()) << label;
        EXPECT_NE(result.error().message.find(label), std::string::npos);
        EXPECT_TRUE(failing.listened.empty()) << "no listener may be registered after a failed step";
    }
}

TEST(QuitApp, AsksTheLoopForStatusZero) {
    FakeApp app;
    quit_app(app);
    EXPECT_EQ(app.exit_requests, std::vector<int>{0});
}

// The fake reports a direct process end by throwing ExitNow with the code. Reaching FAIL means
// quit_app returned instead.
TEST(QuitApp, EndsTheProcessItselfWhenTheLoopCannotBeReached) {
    FakeApp app;
    app.exit_loop_reachable = false;
    try {
        quit_app(app);
        FAIL() << "quit_app returned";
    } catch (const FakeApp::ExitNow& exit) {
        EXPECT_EQ(exit.code, 0);
    }
}

TEST(QuitAppListener, AnyPayloadQuits) {
    // The payloads include an empty string and text that is not JSON, so the listener must ignore
    // its payload. data_dir is unset, so setup needs no folder.
    for (const char* payload : {"null", "", "not json", "{\"x\":1}", "[1,2]"}) {
        FakeApp app;
        app.data_dir = std::nullopt;
        ASSERT_TRUE(setup_app(app).ok());
        app.deliver("velna://quit-app", payload);
        EXPECT_EQ(app.exit_requests, std::vector<int>{0}) << payload;
    }
}

// The order is show, unminimize, focus, so a hidden or minimized main window is visible before it
// takes focus.
TEST(SecondInstance, RaisesMainWindowShowRestoreFocusInOrder) {
    FakeApp app;
    ASSERT_TRUE(build_main_window(app, false).ok());
    handle_second_instance(app, {"/usr/bin/velna-chat", "--other"}, "/tmp");
    EXPECT_EQ(app.fake_window("main")->calls(), (std::vector<std::string>{"show", "unminimize", "focus"}));
}

// A second instance started with --minimized leaves the running window untouched.
TEST(SecondInstance, MinimizedArgumentChangesNothing) {
    FakeApp app;
    ASSERT_TRUE(build_main_window(app, false).ok());
    handle_second_instance(app, {"/usr/bin/velna-chat", "a", "--minimized"}, "/tmp");
    EXPECT_TRUE(app.fake_window("main")->calls().empty());
}

TEST(SecondInstance, NoMainWindowDoesNothing) {
    FakeApp app;
    handle_second_instance(app, {"velna-chat"}, "/");
    EXPECT_TRUE(app.windows.empty());
}

// With every window call failing, all three steps are still attempted, so one failure does not
// stop the rest.
TEST(SecondInstance, FailuresOfEachStepAreIgnored) {
    FakeApp app;
    ASSERT_TRUE(build_main_window(app, false).ok());
    app.fake_window("main")->fail = true;
    handle_second_instance(app, {"velna-chat"}, "/");
    EXPECT_EQ(app.fake_window("main")->calls(), (std::vector<std::string>{"show", "unminimize", "focus"}));
}

}  // namespace
}  // namespace velna
