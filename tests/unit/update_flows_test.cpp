/*
 * Tests the updater flows against a scripted service. ScriptedService builds ScriptedUpdater
 * objects that share one Script by reference, so the outcomes a test sets before a call decide
 * what build, check and download_and_install answer. Each of those calls is logged in
 * Script::calls. check_and_notify, the background loop, update_now and the page event handlers are
 * driven through FakeApp, and its emitted events, tray icon, restart count and restart arguments
 * are read back. Other tests pin the order in which setup_app registers listeners and starts
 * threads, and how restart_arguments drops --minimized.
 */
#include "update/update.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/events.h"
#include "core/labels.h"
#include "core/setup.h"
#include "fake_shell.h"

namespace velna {
namespace {

using testing::Emission;
using testing::FakeApp;

// An updater service whose outcomes the test chooses; it records what it
// was asked in `calls`.
struct Script {
    // Each flag turns the matching step into an error.
    bool build_fails = false;
    bool check_fails = false;
    // What check answers; nullopt means no newer version is on offer.
    std::optional<shell::Update> update;
    bool install_fails = false;
    // Runs inside download_and_install, before it answers.
    std::function<void()> during_install;
    // Steps in the order the updater was asked, e.g. build, check, download and install for a full
    // run.
    std::vector<std::string> calls;
    // The update handed to download_and_install, kept so tests can check it is the one check
    // returned.
    std::optional<shell::Update> installed;
};

class ScriptedUpdater final : public shell::Updater {
public:
    explicit ScriptedUpdater(Script& script) : script_(script) {}
    // Logs before answering, so a failing check still shows in calls.
    shell::Result<std::optional<shell::Update>> check() override {
        script_.calls.push_back("check");
        if (script_.check_fails) return shell::Error{"server down"};
        return script_.update;
    }
    // The flows only download and install in one step.
    shell::Result<shell::VerifiedPackage> download(const shell::Update&, const shell::DownloadProgress&) override {
        return shell::Error{"not scripted"};
    }
    shell::Result<void> install(const shell::VerifiedPackage&) override { return shell::Error{"not scripted"}; }
    // The call and its update are recorded before the hook runs and before any failure, so both
    // the hook and a failed install see them. The hook can block one run inside its install.
    shell::Result<void> download_and_install(const shell::Update& update) override {
        script_.calls.push_back("download and install");
        script_.installed = update;
        if (script_.during_install) script_.during_install();
        if (script_.install_fails) return shell::Error{"bad signature"};
        return {};
    }

private:
    Script& script_;
};

class ScriptedService final : public shell::UpdaterService {
public:
    explicit ScriptedService(Script& script) : script_(script) {}
    // A failed build returns before any updater exists, so the log ends at build.
    shell::Result<std::unique_ptr<shell::Updater>> build() override {
        script_.calls.push_back("build");
        if (script_.build_fails) return shell::Error{"bad key"};
        return std::unique_ptr<shell::Updater>(std::make_unique<ScriptedUpdater>(script_));
    }

private:
    Script& script_;
};

// Its url and signature are compared against what gets installed.
shell::Update newer() {
    return shell::Update{"1.0.12", "https://chat.example/velna-chat", "signature text", "notes", std::nullopt};
}

// String payloads are JSON, so expected results are compared in quotes.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

class UpdateFlows : public ::testing::Test {
protected:
    void SetUp() override {
        // Registered under the UpdaterService base type so that the flows can look it up.
        app.managed.manage<shell::UpdaterService>(std::make_shared<ScriptedService>(script));
        // update_now hides the icon with TRAY_ID, so the fixture creates one. Its image is a
        // square of TRAY_IMAGE_SIZE with four bytes per pixel, all set to 255.
        auto tray = app.create_tray(shell::TrayOptions{TRAY_ID, tray_image(), "VELNA Chat", {}, false, {}, {}});
        ASSERT_TRUE(tray) << tray.error().message;
    }

    static shell::Image tray_image() {
        return shell::Image{shell::TRAY_IMAGE_SIZE, shell::TRAY_IMAGE_SIZE,
                            std::vector<uint8_t>(shell::TRAY_IMAGE_SIZE * shell::TRAY_IMAGE_SIZE * 4, 255)};
    }

    // Collects update-result payloads in emission order, checking along the way that every emitted
    // event is broadcast.
    std::vector<std::string> results() {
        std::vector<std::string> values;
        for (const auto& e : app.emitted) {
            EXPECT_EQ(e.target, "") << "update events go to every listener";
            if (e.name == EVENT_UPDATE_RESULT) values.push_back(e.payload);
        }
        return values;
    }
    std::vector<Emission> ready() {
        std::vector<Emission> found;
        for (const auto& e : app.emitted)
            if (e.name == EVENT_UPDATE_READY) found.push_back(e);
        return found;
    }
    bool tray_visible() { return app.fake_tray(TRAY_ID)->visible; }

    FakeApp app;
    Script script;
};

// --- check_and_notify --------------------------------------------------------------

TEST_F(UpdateFlows, CheckTellsThePagesOfANewerVersionAndDownloadsNothing) {
    // check_and_notify builds, checks and announces the version to all pages. It never downloads,
    // reports no result and leaves the tray shown.
    script.update = newer();
    check_and_notify(app);
    ASSERT_EQ(ready().size(), 1u);
    EXPECT_EQ(ready()[0].payload, quoted("1.0.12"));
    EXPECT_EQ(ready()[0].target, "");
    EXPECT_EQ(script.calls, (std::vector<std::string>{"build", "check"}));
    EXPECT_TRUE(results().empty());
    EXPECT_TRUE(tray_visible());
}

TEST_F(UpdateFlows, CheckIsSilentWithoutANewerVersionOrOnAnyFailure) {
    struct Case {
        const char* what;
        void (*arrange)(Script&);
    };
    // Each case gets its own app and script, so the fixture's tray and service play no part. A
    // failed build stays silent even with a newer version scripted.
    const Case cases[] = {
        {"no update", [](Script&) {}},
        {"check fails", [](Script& s) { s.check_fails = true; }},
        {"build fails", [](Script& s) { s.build_fails = true; s.update = newer(); }},
    };
    for (const auto& c : cases) {
        FakeApp quiet;
        Script s;
        c.arrange(s);
        quiet.managed.manage<shell::UpdaterService>(std::make_shared<ScriptedService>(s));
        check_and_notify(quiet);
        EXPECT_TRUE(quiet.emitted.empty()) << c.what;
    }
    // With no updater service managed at all, the check is silent too.
    FakeApp without_service;
    check_and_notify(without_service);
    EXPECT_TRUE(without_service.emitted.empty());
}

TEST_F(UpdateFlows, VersionIsSentAsAJsonString) {
    script.update = newer();
    // Quotes and spaces in the version come out escaped in the JSON payload.
    script.update->version = "2.0.0-rc.1+build \"7\"";
    check_and_notify(app);
    ASSERT_EQ(ready().size(), 1u);
    EXPECT_EQ(ready()[0].payload, R"("2.0.0-rc.1+build \"7\"")");
}

// --- The background loop -------------------------------------------------------------

TEST_F(UpdateFlows, BackgroundLoopChecksAtOnceThenEveryTwoHours) {
    script.update = newer();
    std::vector<std::chrono::seconds> pauses;
    std::vector<std::size_t> checks_before_pause;
    // The callback stands in for the pause: it records the delay asked for and how many
    // announcements came before it. Returning false on the third call stops the loop. Counts 1, 2,
    // 3 mean a check precedes every pause, and 7200 seconds is two hours.
    run_update_checks(app, [&](std::chrono::seconds pause) {
        checks_before_pause.push_back(ready().size());
        pauses.push_back(pause);
        return pauses.size() < 3;
    });
    EXPECT_EQ(checks_before_pause, (std::vector<std::size_t>{1, 2, 3})) << "the first check comes before any pause";
    EXPECT_EQ(pauses, std::vector<std::chrono::seconds>(3, std::chrono::seconds(7200)));
    EXPECT_EQ(ready().size(), 3u);
}

// --- update_now ----------------------------------------------------------------------

TEST_F(UpdateFlows, UpdateNowReportsOneOutcomePerRun) {
    struct Case {
        const char* what;
        void (*arrange)(Script&, FakeApp&);
        std::vector<std::string> results;
        bool tray_hidden;
        int restarts;
    };
    // Failures before a download report only error and keep the tray. Once an update is found, the
    // run announces downloading and hides the tray, and a failed install or restart then adds
    // error. A failed restart still counts one attempt in restarts.
    const Case cases[] = {
        {"build fails", [](Script& s, FakeApp&) { s.build_fails = true; }, {quoted("error")}, false, 0},
        {"check fails", [](Script& s, FakeApp&) { s.check_fails = true; }, {quoted("error")}, false, 0},
        {"no update", [](Script&, FakeApp&) {}, {quoted("uptodate")}, false, 0},
        {"install fails", [](Script& s, FakeApp&) { s.update = newer(); s.install_fails = true; },
         {quoted("downloading"), quoted("error")}, true, 0},
        {"restart fails", [](Script& s, FakeApp& a) { s.update = newer(); a.fail_restart = true; },
         {quoted("downloading"), quoted("error")}, true, 1},
        {"installed", [](Script& s, FakeApp&) { s.update = newer(); }, {quoted("downloading")}, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeApp fresh;
        Script s;
        c.arrange(s, fresh);
        fresh.managed.manage<shell::UpdaterService>(std::make_shared<ScriptedService>(s));
        ASSERT_TRUE(fresh.create_tray(shell::TrayOptions{TRAY_ID, tray_image(), "", {}, false, {}, {}}));
        update_now(fresh);

        std::vector<std::string> values;
        for (const auto& e : fresh.emitted) {
            EXPECT_EQ(e.name, EVENT_UPDATE_RESULT) << "update_now emits nothing else";
            values.push_back(e.payload);
        }
        EXPECT_EQ(values, c.results);
        EXPECT_EQ(!fresh.fake_tray(TRAY_ID)->visible, c.tray_hidden);
        EXPECT_EQ(fresh.restarts, c.restarts);
    }
}

TEST_F(UpdateFlows, PackageManagedCopyRefusesToUpdateWithoutAskingTheUpdater) {
    // Even with a newer version on offer: the package manager brings it.
    script.update = newer();
    ::testing::internal::CaptureStderr();
    // The second argument marks a copy updated by a package manager: the run reports error, prints
    // the reason on stderr and never builds the updater.
    update_now(app, true);
    const std::string reason = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(results(), std::vector<std::string>{quoted("error")});
    EXPECT_TRUE(ready().empty());
    EXPECT_TRUE(script.calls.empty()) << "nothing is checked or downloaded";
    EXPECT_TRUE(tray_visible());
    EXPECT_EQ(app.restarts, 0);
    EXPECT_EQ(reason, std::string(PACKAGE_MANAGER_UPDATE_REASON) + "\n");

    // The checks still announce the newer version.
    check_and_notify(app);
    ASSERT_EQ(ready().size(), 1u);
    EXPECT_EQ(ready()[0].payload, quoted("1.0.12"));
}

TEST_F(UpdateFlows, UpdateNowHidesTheTrayAfterDownloadingAndBeforeTheDownload) {
    script.update = newer();
    // Runs at the hide. By then downloading has been announced and check was the last updater
    // call, so the tray goes after the announcement and before download_and_install.
    app.fake_tray(TRAY_ID)->during_call = [&](const std::string& what) {
        EXPECT_EQ(what, "hide");
        EXPECT_EQ(results(), std::vector<std::string>{quoted("downloading")}) << "announced before the tray goes";
        EXPECT_TRUE(script.calls.back() == "check") << "the tray goes before the download";
    };
    // During the install the tray is already hidden and no restart has happened yet.
    script.during_install = [&] {
        EXPECT_FALSE(tray_visible());
        EXPECT_EQ(app.restarts, 0);
    };
    update_now(app);
    EXPECT_EQ(script.calls, (std::vector<std::string>{"build", "check", "download and install"}));
    ASSERT_TRUE(script.installed);
    EXPECT_EQ(script.installed->url, newer().url) << "the update found is the one installed";
    EXPECT_EQ(script.installed->signature, newer().signature);
    EXPECT_EQ(app.restarts, 1);
    // The tray is hidden once and is not shown again after a successful install.
    EXPECT_EQ(app.fake_tray(TRAY_ID)->calls(), std::vector<std::string>{"hide"});
}

TEST_F(UpdateFlows, UpdateNowWithoutATrayIconStillUpdates) {
    script.update = newer();
    // With the icon removed first, the hiding step is skipped without failing the run.
    ASSERT_TRUE(app.fake_tray(TRAY_ID)->remove());
    update_now(app);
    EXPECT_EQ(results(), std::vector<std::string>{quoted("downloading")});
    EXPECT_EQ(app.restarts, 1);
}

TEST_F(UpdateFlows, SecondRunInstallsOnlyAfterTheFirstHasRestarted) {
    // The page asks twice: the second run downloads only once the first has
    // installed and restarted (in the real program, that restart ends the
    // process, so the second never writes anything).
    script.update = newer();
    // Shared by both runs' hooks under m: entered counts install entries and tray_hidden counts
    // hides, one per run.
    std::mutex m;
    std::condition_variable cv;
    int entered = 0;
    int tray_hidden = 0;
    bool second_arrived = false;
    bool second_overlapped = false;
    int restarts_seen_by_second = -1;
    // Each run hides the tray icon right after announcing "downloading" and
    // just before it waits for the install.
    app.fake_tray(TRAY_ID)->during_call = [&](const std::string&) {
        std::lock_guard lock(m);
        ++tray_hidden;
        cv.notify_all();
    };
    script.during_install = [&] {
        std::unique_lock lock(m);
        const int me = ++entered;
        cv.notify_all();
        if (me == 1) {
            // The first install waits for the second run to get as far as
            // its download (however slow the machine), then gives it ample
            // time to enter its own install, which must not happen while
            // this one is running.
            second_arrived = cv.wait_for(lock, std::chrono::seconds(60), [&] { return tray_hidden == 2; });
            second_overlapped = cv.wait_for(lock, std::chrono::milliseconds(500), [&] { return entered == 2; });
        } else {
            // Read under the app's mutex; seeing 1 means the first run had restarted before this
            // install began.
            std::lock_guard app_lock(app.mutex);
            restarts_seen_by_second = app.restarts;
        }
    };
    // The second run starts only after the first has entered its install, so any overlap would
    // show up as entered reaching 2.
    std::thread first([&] { update_now(app); });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return entered == 1; });
    }
    // The first run is inside its install and leaves `script` alone until
    // it is released; the second may use it meanwhile.
    std::thread second([&] { update_now(app); });
    first.join();
    second.join();
    EXPECT_TRUE(second_arrived) << "the second run never announced its download";
    // The whole first run, restart included, ends before the second installs, giving two restarts
    // in all.
    EXPECT_FALSE(second_overlapped);
    EXPECT_EQ(restarts_seen_by_second, 1);
    EXPECT_EQ(app.restarts, 2);
}

// --- The page's requests ---------------------------------------------------------------

TEST_F(UpdateFlows, PageRequestsRunInTheBackgroundAndIgnoreThePayload) {
    script.update = newer();
    // Each payload, valid JSON or not, gets a fresh app. The handlers only queue work on
    // fresh.threads, which the test then runs by hand in order: the check announces, and the
    // forced update announces downloading and restarts.
    for (const char* payload : {"null", "{\"broken", "", "[1,2]"}) {
        FakeApp fresh;
        Script s;
        s.update = newer();
        fresh.managed.manage<shell::UpdaterService>(std::make_shared<ScriptedService>(s));

        handle_check_update(fresh, shell::Event{EVENT_CHECK_UPDATE, payload, 1});
        handle_force_update(fresh, shell::Event{EVENT_FORCE_UPDATE, payload, 2});
        // Both returned before any check.
        EXPECT_TRUE(s.calls.empty()) << payload;
        ASSERT_EQ(fresh.threads.size(), 2u) << payload;

        fresh.threads[0]();
        ASSERT_EQ(fresh.emitted.size(), 1u);
        EXPECT_EQ(fresh.emitted[0].name, EVENT_UPDATE_READY);
        fresh.threads[1]();
        ASSERT_EQ(fresh.emitted.size(), 2u);
        EXPECT_EQ(fresh.emitted[1].name, EVENT_UPDATE_RESULT);
        EXPECT_EQ(fresh.emitted[1].payload, quoted("downloading"));
        EXPECT_EQ(fresh.restarts, 1);
    }
}

TEST_F(UpdateFlows, ForceUpdateThatCannotStartIsAnError) {
    // With thread creation failing, a forced update reports error at once, while a check emits
    // nothing, so that single event remains.
    app.fail_threads = true;
    handle_force_update(app, shell::Event{EVENT_FORCE_UPDATE, "null", 1});
    EXPECT_EQ(results(), std::vector<std::string>{quoted("error")});
    handle_check_update(app, shell::Event{EVENT_CHECK_UPDATE, "null", 2});
    EXPECT_EQ(app.emitted.size(), 1u) << "a check that cannot start stays silent";
}

// --- Setup ---------------------------------------------------------------------------

TEST(UpdateSetup, UpdateThreadStartsAfterAutostartAndListenersComeLast) {
    // A data directory of its own under the temp path, named by process id so parallel runs do not
    // share it, and removed once setup returns.
    const auto data = std::filesystem::temp_directory_path() / ("velna-update-setup-" + std::to_string(::getpid()));
    std::filesystem::create_directories(data);
    FakeApp app;
    app.data_dir = data.string();
    ASSERT_TRUE(setup_app(app).ok());
    std::filesystem::remove_all(data);

    ASSERT_GE(app.listened.size(), 2u);
    // The forced-update listener is registered second to last and the check listener last.
    EXPECT_EQ(app.listened[app.listened.size() - 2], EVENT_FORCE_UPDATE);
    EXPECT_EQ(app.listened.back(), EVENT_CHECK_UPDATE);

    // The journal's last thread start comes after the autostart reconciliation.
    const auto& journal = app.journal;
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back(), "thread");
    // Ends as one past the index of the last journal entry that starts with autostart, so 0 means
    // none was found.
    std::size_t last_autostart = 0;
    for (std::size_t i = 0; i < journal.size(); ++i)
        if (journal[i].rfind("autostart", 0) == 0) last_autostart = i + 1;
    EXPECT_GT(last_autostart, 0u) << "autostart was reconciled";
    EXPECT_EQ(app.threads.size(), 2u) << "the idle watch and the update check";
}

}  // namespace
}  // namespace velna

namespace velna {
namespace {

TEST(UpdateRestart, ComesBackShownWhenTheMainWindowWasShown) {
    // When the main window was shown, every exact --minimized after the program path is dropped
    // and the other arguments keep their order; when it was hidden, the list is returned as is.
    const std::vector<std::string> logon = {"/opt/velna/velna-chat", "--minimized", "--other", "--minimized"};
    EXPECT_EQ(restart_arguments(logon, true), (std::vector<std::string>{"/opt/velna/velna-chat", "--other"}));
    EXPECT_EQ(restart_arguments(logon, false), logon);
    const std::vector<std::string> by_hand = {"/opt/velna/velna-chat", "--Minimized"};
    // Matching is case-sensitive, so --Minimized stays.
    EXPECT_EQ(restart_arguments(by_hand, true), by_hand);
    // The program's own path is kept even when it is named so.
    EXPECT_EQ(restart_arguments({"--minimized"}, true), (std::vector<std::string>{"--minimized"}));
}

TEST(UpdateRestart, UpdateNowRestartsWithTheArgumentsForTheMainWindowsState) {
    // update_now restarts with restart_arguments applied to the app's arguments and the main
    // window's visibility: shown drops --minimized, hidden keeps the list unchanged.
    for (const bool shown : {true, false}) {
        testing::FakeApp app;
        Script script;
        script.update = newer();
        app.managed.manage<shell::UpdaterService>(std::make_shared<ScriptedService>(script));
        app.arguments = {"/opt/velna/velna-chat", "--minimized"};
        shell::WindowOptions options;
        options.label = MAIN_LABEL;
        ASSERT_TRUE(app.create_window(options));
        app.fake_window(MAIN_LABEL)->visible = shown;
        update_now(app);
        ASSERT_EQ(app.restart_args.size(), 1u);
        EXPECT_EQ(app.restart_args[0], shown ? std::vector<std::string>{"/opt/velna/velna-chat"}
                                             : app.arguments)
            << (shown ? "shown" : "hidden");
    }
}

}  // namespace
}  // namespace velna
