/*
 * Tests the three preference handlers, the start-up reconciliation of the autostart registration,
 * and how setup_app wires both in. A switched-off preference is kept as a marker file holding "1"
 * in the application folder under the data folder, and switching it back on deletes that file. The
 * PrefsDir fixture gives each test its own fresh data folder. Tests feed shell::Event payloads to
 * the handlers or through app.deliver, then check the marker files, the shared close_to_tray flag
 * and the FakeApp journal of service calls. Restarts are modelled by new FakeApp instances that
 * share the data folder.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/setup.h"
#include "fake_shell.h"
#include "prefs/markers.h"
#include "prefs/preferences.h"

namespace velna {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;

class PrefsDir : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name holds the process id and the test name, so concurrent test processes and
        // separate tests never share a folder. Removing it first clears anything left by an
        // interrupted earlier run.
        base = fs::temp_directory_path() /
               ("velna-prefs-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base);
        fs::create_directories(base);
        // data_dir is optional, and the handlers only write below it, so every marker these tests
        // create lands under base.
        app.data_dir = base.string();
    }
    void TearDown() override { fs::remove_all(base); }

    // Markers sit directly in data_dir/APP_IDENTIFIER. Call this only while data_dir holds a
    // value, because it dereferences the optional.
    fs::path app_dir() const { return fs::path(*app.data_dir) / APP_IDENTIFIER; }
    // The folder must be created first because an ofstream does not create missing parents.
    void put_marker(const char* name, const std::string& content = "1") {
        fs::create_directories(app_dir());
        std::ofstream(app_dir() / name, std::ios::binary) << content;
    }
    // The marker's content, or nullopt when there is no entry of that name.
    std::optional<std::string> marker(const char* name) const {
        std::error_code error;
        // symlink_status with an error_code reports a missing path as not existing instead of
        // throwing. A directory of that name also counts as an entry here.
        if (!fs::exists(fs::symlink_status(app_dir() / name, error))) return std::nullopt;
        std::ifstream in(app_dir() / name, std::ios::binary);
        // Reads the whole entry as raw bytes, so the tests compare the exact content, for example
        // "1" and not "1\n".
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path base;
    FakeApp app;
    // It is shared so the handler and the test read and write the same flag, and it starts true,
    // meaning close to tray.
    std::shared_ptr<std::atomic<bool>> close_to_tray = std::make_shared<std::atomic<bool>>(true);
};

// --- The three handlers, against every kind of payload ----------------------

enum class Pref { StartMinimized, CloseToTray, Autostart };

// `enabled` is the state the handler must conclude from `payload`.
struct PayloadCase {
    const char* name;
    const char* payload;
    bool enabled;
};

// Only an object whose "enabled" member is the JSON literal false switches a preference off,
// wherever the member sits among others. Every other input keeps it on: other types for "enabled"
// (0, "false", null), non-object documents, text that is not JSON, and empty text.
const PayloadCase PAYLOADS[] = {
    {"EnabledFalse", R"({"enabled": false})", false},
    {"EnabledFalseAmongOtherMembers", R"({"x": 1, "enabled": false, "y": [true]})", false},
    {"EnabledTrue", R"({"enabled": true})", true},
    {"JsonNull", "null", true},
    {"EmptyObject", "{}", true},
    {"EmptyArray", "[]", true},
    {"NotJson", "enabled: false", true},
    {"EmptyText", "", true},
    {"EnabledStringFalse", R"({"enabled": "false"})", true},
    {"EnabledZero", R"({"enabled": 0})", true},
    {"EnabledNull", R"({"enabled": null})", true},
    {"BareFalse", "false", true},
    {"BareStringFalse", R"("false")", true},
    {"BareZero", "0", true},
};

// Gives the marker whose presence means that preference is off. The close-to-tray marker, for
// example, means quit on close.
const char* marker_of(Pref pref) {
    switch (pref) {
        case Pref::StartMinimized: return START_FOREGROUND_MARKER;
        case Pref::CloseToTray: return CLOSE_QUIT_MARKER;
        case Pref::Autostart: return AUTOSTART_DISABLED_MARKER;
    }
    // Reached only for a value outside the three enumerators.
    return "";
}

class HandlerPayloads : public PrefsDir,
                        public ::testing::WithParamInterface<std::tuple<Pref, PayloadCase, bool>> {
protected:
    // The event name "any" and the third value are arbitrary, which shows the handlers act on the
    // payload alone.
    void handle(Pref pref, const char* payload) {
        const shell::Event event{"any", payload, 1};
        switch (pref) {
            case Pref::StartMinimized: handle_set_start_minimized(app, event); break;
            case Pref::CloseToTray: handle_set_close_to_tray(app, close_to_tray, event); break;
            case Pref::Autostart: handle_set_autostart(app, event); break;
        }
    }
};

// Builds names such as "CloseToTray_EnabledZero_MarkerBefore". The array is indexed by the enum's
// underlying value, so its order must match the order of the Pref declaration.
std::string handler_payload_name(const ::testing::TestParamInfo<std::tuple<Pref, PayloadCase, bool>>& info) {
    static const char* prefs[] = {"StartMinimized", "CloseToTray", "Autostart"};
    return std::string(prefs[static_cast<int>(std::get<0>(info.param))]) + "_" + std::get<1>(info.param).name +
           (std::get<2>(info.param) ? "_MarkerBefore" : "_NoMarkerBefore");
}

// A prior marker with other content must end up either holding exactly "1" or deleted. The handler
// therefore rewrites the marker and does not just check that it exists.
TEST_P(HandlerPayloads, MarkerExistsExactlyWhileSwitchedOff) {
    const auto& [pref, c, marker_before] = GetParam();
    if (marker_before) put_marker(marker_of(pref), "old content");
    // The flag starts at the opposite of the expected result, so a close-to-tray handler that
    // failed to store it would be caught.
    close_to_tray->store(!c.enabled);

    handle(pref, c.payload);

    if (c.enabled) {
        EXPECT_EQ(marker(marker_of(pref)), std::nullopt);
    } else {
        EXPECT_EQ(marker(marker_of(pref)), "1");
    }
    // The other two markers are never touched.
    for (Pref other : {Pref::StartMinimized, Pref::CloseToTray, Pref::Autostart}) {
        if (other != pref) {
            EXPECT_EQ(marker(marker_of(other)), std::nullopt);
        }
    }
    // The other two handlers are never given the flag.
    if (pref == Pref::CloseToTray) {
        EXPECT_EQ(close_to_tray->load(), c.enabled);
    }
    if (pref == Pref::Autostart) {
        // The autostart handler makes exactly one service call per event, even when the marker
        // already matched. The registration follows the payload.
        EXPECT_EQ(app.journal, std::vector<std::string>{c.enabled ? "autostart enable" : "autostart disable"});
        EXPECT_EQ(app.autostart_service.registered, c.enabled);
    } else {
        EXPECT_TRUE(app.journal.empty());
    }
}

// Combine yields 3 preferences × 14 payloads × 2 prior states = 84 tests.
INSTANTIATE_TEST_SUITE_P(
    All, HandlerPayloads,
    ::testing::Combine(::testing::Values(Pref::StartMinimized, Pref::CloseToTray, Pref::Autostart),
                       ::testing::ValuesIn(PAYLOADS), ::testing::Bool()),
    handler_payload_name);

// Switching off twice must rewrite the same marker in place.
TEST_F(PrefsDir, SwitchingOffTwiceLeavesOneMarkerHoldingOne) {
    const shell::Event off{"velna://set-start-minimized", R"({"enabled": false})", 1};
    handle_set_start_minimized(app, off);
    handle_set_start_minimized(app, off);
    EXPECT_EQ(marker(START_FOREGROUND_MARKER), "1");
    // Exactly one entry shows that no temporary or second file is left beside the marker.
    std::vector<fs::path> entries(fs::directory_iterator(app_dir()), fs::directory_iterator{});
    EXPECT_EQ(entries.size(), 1u);
}

// The data folder and its parents do not exist yet. The handler creates the whole chain before
// writing the marker.
TEST_F(PrefsDir, HandlersCreateTheDataFolderAndItsParents) {
    app.data_dir = (base / "not" / "yet").string();
    handle_set_close_to_tray(app, close_to_tray, shell::Event{"", R"({"enabled": false})", 1});
    EXPECT_EQ(marker(CLOSE_QUIT_MARKER), "1");
}

TEST_F(PrefsDir, AUserFolderNamedOutsideAsciiIsTheOneUsed) {
    // The shell gives the folder as UTF-8 ("Séverine" here).
    const fs::path accented = base / fs::path(u8"S\u00e9verine");
    // u8string yields char8_t. Copying its bytes into a std::string gives data_dir the UTF-8 bytes
    // the shell would pass.
    const std::u8string text = accented.u8string();
    app.data_dir = std::string(text.begin(), text.end());
    handle_set_close_to_tray(app, close_to_tray, shell::Event{"", R"({"enabled": false})", 1});
    EXPECT_TRUE(fs::exists(accented / APP_IDENTIFIER / CLOSE_QUIT_MARKER));
    // false means the marker is seen, so the reader resolves the same folder as the writer.
    EXPECT_FALSE(read_close_to_tray(app));
    handle_set_close_to_tray(app, close_to_tray, shell::Event{"", R"({"enabled": true})", 1});
    EXPECT_FALSE(fs::exists(accented / APP_IDENTIFIER / CLOSE_QUIT_MARKER));
    // base must hold only the accented folder, so the name was not read in some other encoding
    // that would create a sibling.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(base), fs::directory_iterator()),
              std::vector<fs::path>{accented})
        << "no other folder was made";
}

// Switching on only deletes, yet the application folder is still created and left empty.
TEST_F(PrefsDir, SwitchingOnCreatesTheFolderEvenWithNothingToDelete) {
    app.data_dir = (base / "fresh").string();
    handle_set_start_minimized(app, shell::Event{"", R"({"enabled": true})", 1});
    EXPECT_TRUE(fs::is_directory(app_dir()));
    EXPECT_TRUE(fs::is_empty(app_dir()));
}

// --- A directory where a marker should be -------------------------------------

TEST_F(PrefsDir, CloseQuitDirectoryCountsAndSurvivesSwitchingOn) {
    // A directory takes the marker's name in place of a file.
    fs::create_directories(app_dir() / CLOSE_QUIT_MARKER);
    EXPECT_FALSE(read_close_to_tray(app)) << "the directory counts as the marker";

    handle_set_close_to_tray(app, close_to_tray, shell::Event{"", R"({"enabled": true})", 1});

    EXPECT_TRUE(close_to_tray->load()) << "the flag follows the page even when the marker cannot";
    EXPECT_TRUE(fs::is_directory(app_dir() / CLOSE_QUIT_MARKER)) << "a directory is not deleted as a marker";
    EXPECT_FALSE(read_close_to_tray(app)) << "so the next start still quits on close";
}

// Switching off does not replace the directory with a file. The in-memory flag still changes.
TEST_F(PrefsDir, CloseQuitDirectoryIsLeftWhenSwitchingOffToo) {
    fs::create_directories(app_dir() / CLOSE_QUIT_MARKER);
    close_to_tray->store(true);
    handle_set_close_to_tray(app, close_to_tray, shell::Event{"", R"({"enabled": false})", 1});
    EXPECT_FALSE(close_to_tray->load());
    EXPECT_TRUE(fs::is_directory(app_dir() / CLOSE_QUIT_MARKER));
}

// --- No data folder ---------------------------------------------------------------

class UnresolvableDataDir : public PrefsDir, public ::testing::WithParamInterface<const char*> {};

// Without a usable data folder, only the in-memory close-to-tray flag changes. No marker is
// written, the autostart service is never called, not even queried by reconcile_autostart, and the
// readers return their defaults, true for both.
TEST_P(UnresolvableDataDir, OnlyTheCloseToTrayFlagChanges) {
    // nullptr: the shell cannot resolve the user's data folder at all.
    if (GetParam() == nullptr) app.data_dir.reset();
    else app.data_dir = GetParam();
    const shell::Event off{"", R"({"enabled": false})", 1};
    // An empty folder name must not become the working directory: the test
    // works in `base`, which stays empty.
    const fs::path previous = fs::current_path();
    // Running in base means any write made relative to an empty folder name would land there and
    // fail the is_empty check.
    fs::current_path(base);
    // The destructor restores the previous working directory when the test body leaves scope, so
    // later tests are not run from base.
    struct Back {
        fs::path to;
        ~Back() { fs::current_path(to); }
    } back{previous};

    handle_set_start_minimized(app, off);
    handle_set_close_to_tray(app, close_to_tray, off);
    handle_set_autostart(app, off);
    reconcile_autostart(app);

    EXPECT_FALSE(close_to_tray->load());
    EXPECT_TRUE(app.journal.empty()) << "the registration is left alone";
    EXPECT_TRUE(fs::is_empty(base));
    EXPECT_TRUE(read_start_minimized(app));
    EXPECT_TRUE(read_close_to_tray(app));
}

// nullptr is named "Missing" and "" is named "Empty".
INSTANTIATE_TEST_SUITE_P(Cases, UnresolvableDataDir, ::testing::Values(nullptr, ""),
                         [](const auto& info) { return std::string(info.param ? "Empty" : "Missing"); });

// The marker follows the request even when the service fails. The journal shows the service was
// still called each time.
TEST_F(PrefsDir, AutostartMarkerFollowsTheUserEvenWhenTheServiceFails) {
    app.autostart_service.fail = true;
    handle_set_autostart(app, shell::Event{"", R"({"enabled": false})", 1});
    EXPECT_EQ(marker(AUTOSTART_DISABLED_MARKER), "1");
    handle_set_autostart(app, shell::Event{"", R"({"enabled": true})", 1});
    EXPECT_EQ(marker(AUTOSTART_DISABLED_MARKER), std::nullopt);
    EXPECT_EQ(app.journal, (std::vector<std::string>{"autostart disable", "autostart enable"}));
}

// --- Reconciliation at start ----------------------------------------------------

struct ReconcileCase {
    // name labels the case, disabled_marker places the autostart marker, registered and
    // query_fails set up the fake service, and calls lists the exact journal expected from
    // reconcile_autostart.
    const char* name;
    bool disabled_marker;
    bool registered;
    bool query_fails;
    std::vector<std::string> calls;
};

class Reconcile : public PrefsDir, public ::testing::WithParamInterface<ReconcileCase> {};

// Reconciliation always queries once and enables only when the query says not registered and there
// is no marker. A failing query counts as not registered. It never disables, even when the marker
// is present and the program is registered.
TEST_P(Reconcile, RegistersOnlyWhenMissingAndNotTurnedOff) {
    const auto& c = GetParam();
    if (c.disabled_marker) put_marker(AUTOSTART_DISABLED_MARKER);
    app.autostart_service.registered = c.registered;
    app.autostart_service.fail = c.query_fails;
    reconcile_autostart(app);
    EXPECT_EQ(app.journal, c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Reconcile,
    ::testing::Values(
        ReconcileCase{"FirstStart", false, false, false, {"autostart is-enabled", "autostart enable"}},
        ReconcileCase{"AlreadyRegistered", false, true, false, {"autostart is-enabled"}},
        ReconcileCase{"TurnedOffByUser", true, false, false, {"autostart is-enabled"}},
        ReconcileCase{"TurnedOffButRegisteredIsNeverRemoved", true, true, false, {"autostart is-enabled"}},
        ReconcileCase{"QueryErrorCountsAsMissing", false, false, true,
                      {"autostart is-enabled", "autostart enable"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Reconciliation only reads the marker. On a first start it registers autostart without creating
// the application folder.
TEST_F(PrefsDir, ReconcileReadsButNeverCreatesTheDataFolder) {
    reconcile_autostart(app);
    EXPECT_FALSE(fs::exists(app_dir()));
    EXPECT_TRUE(app.autostart_service.registered);
}

// --- In the setup ------------------------------------------------------------------

size_t position(const std::vector<std::string>& list, const std::string& item) {
    // Returns list.size() when the item is absent, so "position < size" means present and
    // comparing positions checks order.
    return static_cast<size_t>(std::find(list.begin(), list.end(), item) - list.begin());
}

TEST_F(PrefsDir, SetupRegistersPreferenceListenersInCatalogueOrder) {
    ASSERT_TRUE(setup_app(app).ok());
    const auto& l = app.listened;
    const size_t quit = position(l, "velna://quit-app");
    const size_t start = position(l, "velna://set-start-minimized");
    const size_t close = position(l, "velna://set-close-to-tray");
    const size_t autostart = position(l, "velna://set-autostart");
    const size_t notify = position(l, "velna://notify");
    // Asserting presence first keeps the order checks meaningful, because a missing listener would
    // share the size value.
    ASSERT_LT(notify, l.size()) << "the notification listeners follow the preferences";
    EXPECT_LT(quit, start);
    EXPECT_LT(start, close);
    EXPECT_LT(close, autostart);
    EXPECT_LT(autostart, notify);
}

TEST_F(PrefsDir, SetupStartsTheIdleWatchThenReconcilesOnFirstStart) {
    ASSERT_TRUE(setup_app(app).ok());
    ASSERT_FALSE(app.threads.empty());
    // The "thread" journal entry comes before the query, so the idle watch is started before the
    // autostart reconciliation.
    EXPECT_LT(position(app.journal, "thread"), position(app.journal, "autostart is-enabled"));
    EXPECT_LT(position(app.journal, "autostart enable"), app.journal.size());
    EXPECT_TRUE(app.autostart_service.registered);
    EXPECT_FALSE(fs::exists(app_dir())) << "a first start creates no data folder";
}

// If the thread cannot start, setup stops with that error and reconciliation never runs.
TEST_F(PrefsDir, SetupFailsWhenTheIdleThreadCannotStart) {
    app.fail_threads = true;
    auto done = setup_app(app);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().message, "failed to spawn thread");
    EXPECT_EQ(position(app.journal, "autostart is-enabled"), app.journal.size()) << "later steps do not run";
}

// Delivering the event through the registered listener changes the next close request. With the
// tray off, the close leads to one exit request with status 0 and writes the marker. With the tray
// on, it leads to no exit request.
TEST_F(PrefsDir, SetCloseToTrayListenerDrivesTheNextClose) {
    ASSERT_TRUE(setup_app(app).ok());
    auto main = app.fake_window("main");

    app.deliver("velna://set-close-to-tray", R"({"enabled": false})");
    EXPECT_FALSE(main->fire(shell::WindowEventKind::CloseRequested));
    EXPECT_EQ(app.exit_requests, std::vector<int>{0});
    EXPECT_EQ(marker(CLOSE_QUIT_MARKER), "1");

    app.exit_requests.clear();
    app.deliver("velna://set-close-to-tray", R"({"enabled": true})");
    EXPECT_TRUE(main->fire(shell::WindowEventKind::CloseRequested));
    EXPECT_TRUE(app.exit_requests.empty());
}

// Without a data folder the change lives only in memory. A fresh FakeApp started afterwards has no
// marker, so its close goes back to the tray.
TEST_F(PrefsDir, SetCloseToTrayWithoutDataFolderQuitsNowButNotAfterRestart) {
    app.data_dir.reset();
    ASSERT_TRUE(setup_app(app).ok());
    app.deliver("velna://set-close-to-tray", R"({"enabled": false})");
    EXPECT_FALSE(app.fake_window("main")->fire(shell::WindowEventKind::CloseRequested));
    EXPECT_EQ(app.exit_requests, std::vector<int>{0});

    FakeApp restarted;
    ASSERT_TRUE(setup_app(restarted).ok());
    EXPECT_TRUE(restarted.fake_window("main")->fire(shell::WindowEventKind::CloseRequested));
}

// The marker written by one run makes the next run show its window despite --minimized. Removing
// the marker lets a later --minimized start stay hidden.
TEST_F(PrefsDir, SetStartMinimizedTakesEffectAtTheNextMinimizedStart) {
    ASSERT_TRUE(setup_app(app).ok());
    app.deliver("velna://set-start-minimized", R"({"enabled": false})");

    FakeApp next;
    // Sharing data_dir is what makes `next` a restart of `app` that sees its markers.
    next.data_dir = app.data_dir;
    next.arguments = {"velna-chat", "--minimized"};
    ASSERT_TRUE(setup_app(next).ok());
    EXPECT_TRUE(next.fake_window("main")->options.visible);

    next.deliver("velna://set-start-minimized", R"({"enabled": true})");
    FakeApp after;
    after.data_dir = app.data_dir;
    after.arguments = {"velna-chat", "--minimized"};
    ASSERT_TRUE(setup_app(after).ok());
    EXPECT_FALSE(after.fake_window("main")->options.visible);
}

// Switching autostart off removes the registration and leaves a marker. The restarted app's
// reconciliation sees the marker and never issues "autostart enable".
TEST_F(PrefsDir, SetAutostartOffThenRestartDoesNotRegisterAgain) {
    ASSERT_TRUE(setup_app(app).ok());
    ASSERT_TRUE(app.autostart_service.registered);
    app.deliver("velna://set-autostart", R"({"enabled": false})");
    EXPECT_FALSE(app.autostart_service.registered);

    FakeApp next;
    next.data_dir = app.data_dir;
    ASSERT_TRUE(setup_app(next).ok());
    EXPECT_FALSE(next.autostart_service.registered);
    EXPECT_EQ(position(next.journal, "autostart enable"), next.journal.size());
}

}  // namespace
}  // namespace velna
