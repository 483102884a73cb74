// Many threads at once against the program's handlers, through the shell's
// real worker pool: page events from two senders (the main page and the
// popup's page), tray menu picks and clicks from the user-interface side,
// task windows built on threads of their own and closed again. Run in every
// unit test build, and in the ThreadSanitizer build (-DVELNA_TSAN=ON), where
// a data race or a lock-order inversion in the program's shared state fails
// the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bridge/events.h"
#include "core/setup.h"
#include "fake_shell.h"
#include "shell/worker_pool.h"
#include "tray/tray.h"
#include "tray/tray_data.h"
#include "tray/tray_render.h"
#include "windows/notif_window.h"

namespace velna {
namespace {

using testing::FakeApp;
using testing::FakeWindow;

// Each sender's count of steps: the main page sends two events a step, the
// popup's page three, 10,000 page events in all.
constexpr uint32_t STEPS = 2000;
constexpr int TASK_IDS = 50;
constexpr uint32_t MIN_PICKS = 200;
constexpr uint64_t MAIN_PAGE = 1;
constexpr uint64_t POPUP_PAGE = 2;

// Far longer than the storm takes even under ThreadSanitizer on a loaded
// machine: reaching it means the threads are stuck, not slow. The pool's
// workers and the storm's threads hold references to this test's frame, so
// the run cannot go on; it ends here with the reason.
constexpr auto HANG_GUARD = std::chrono::seconds(120);

void await(std::future<void>& done, const char* what) {
    if (done.wait_for(HANG_GUARD) == std::future_status::ready) return;
    std::fprintf(stderr, "storm: %s did not finish within %lld s: a deadlock\n", what,
                 static_cast<long long>(HANG_GUARD.count()));
    std::fflush(stderr);
    std::abort();
}

// Starts `body` on a thread of its own; the future is ready once it returned.
std::thread start(std::function<void()> body, std::future<void>& done) {
    std::promise<void> finished;
    done = finished.get_future();
    return std::thread([body = std::move(body), finished = std::move(finished)]() mutable {
        body();
        finished.set_value();
    });
}

std::string update_tray_payload(uint32_t unread) {
    return "{\"unread\": " + std::to_string(unread) + ", \"status\": \"" + (unread % 3 ? "online" : "away") + "\"}";
}

// The popup's height at step i, as the page asks for it (0 at every 400th
// step, which the program raises to 1).
uint32_t popup_height(uint32_t i) { return i % 400; }

// What the popup records for one step: sized, anchored in the bottom-right
// corner of a 1920 x 1080 screen, shown, then hidden again.
std::vector<std::string> popup_step_calls(uint32_t i) {
    const double height = std::max<double>(1, popup_height(i));
    const int x = 1920 - static_cast<int>(NOTIF_MARGIN_RIGHT) - 300;
    const int y = 1080 - static_cast<int>(NOTIF_MARGIN_BOTTOM) - static_cast<int>(height);
    return {"resize " + std::to_string(300.0) + "x" + std::to_string(height),
            "move " + std::to_string(x) + "," + std::to_string(y), "show", "hide"};
}

TEST(Storm, EventsFromManyThreadsWhileWindowsComeAndGoAndTheTrayChanges) {
    FakeApp app;
    app.managed.manage(std::make_shared<TrayData>());
    ASSERT_TRUE(setup_app(app).ok());
    auto tray = app.fake_tray("velna-tray");
    ASSERT_TRUE(tray);
    auto main_window = app.fake_window("main");
    auto popup = app.fake_window("notif");
    ASSERT_TRUE(main_window && popup);
    popup->monitor = shell::Monitor{{0, 0}, {1920, 1080}, 1.0};

    // The setup's two threads for the life of the process (the idle watch
    // and the update check) never return and are not the subject here: the
    // storm runs only the detail-window builders.
    {
        std::lock_guard lock(app.mutex);
        ASSERT_EQ(app.threads.size(), 2u);
        app.threads.clear();
    }

    // The main page's tray updates as the listeners saw them, in order.
    std::mutex seen_mutex;
    std::vector<uint32_t> seen_unread;
    ASSERT_TRUE(app.listen(EVENT_UPDATE_TRAY, [&](const shell::Event& event) {
                       const auto unread = nlohmann::json::parse(event.payload).at("unread").get<uint32_t>();
                       std::lock_guard lock(seen_mutex);
                       seen_unread.push_back(unread);
                   })
                    .ok());

    std::atomic<bool> senders_drained{false};
    uint32_t picks = 0;
    std::vector<std::shared_ptr<FakeWindow>> closed;  // every task window that was closed
    std::vector<std::shared_ptr<FakeWindow>> task_windows;  // every one built
    int builders_run = 0;
    {
        shell::WorkerPool pool(4);
        std::future<void> main_sent, popup_sent, ui_done, closer_done;

        // The main page keeps the tray current and switches close-to-tray
        // off and on; its last word is on.
        auto main_page = start(
            [&] {
                for (uint32_t i = 1; i <= STEPS; ++i) {
                    const std::string tray_update = update_tray_payload(i);
                    const std::string close = i % 2 ? "{\"enabled\": false}" : "{\"enabled\": true}";
                    pool.post_ordered(MAIN_PAGE, [&app, tray_update] { app.deliver(EVENT_UPDATE_TRAY, tray_update); });
                    pool.post_ordered(MAIN_PAGE, [&app, close] { app.deliver(EVENT_SET_CLOSE_TO_TRAY, close); });
                }
            },
            main_sent);
        // The popup's page resizes, asks for a task window and empties.
        auto popup_page = start(
            [&] {
                for (uint32_t i = 1; i <= STEPS; ++i) {
                    const std::string resize =
                        "{\"width\": 300, \"height\": " + std::to_string(popup_height(i)) + "}";
                    const std::string task = "{\"taskId\": " + std::to_string(i % TASK_IDS + 1) + "}";
                    pool.post_ordered(POPUP_PAGE, [&app, resize] { app.deliver(EVENT_NOTIF_RESIZE, resize); });
                    pool.post_ordered(POPUP_PAGE, [&app, task] { app.deliver(EVENT_OPEN_TASK, task); });
                    pool.post_ordered(POPUP_PAGE, [&app] { app.deliver(EVENT_NOTIF_EMPTY, "null"); });
                }
            },
            popup_sent);
        // The user-interface side: menu picks and left clicks on the icon,
        // for as long as the pages send, and at least MIN_PICKS times.
        auto ui = start(
            [&] {
                const shell::TrayPointerEvent left_up;
                for (; !senders_drained.load() || picks < MIN_PICKS; ++picks) {
                    tray->pick(picks % 2 ? "busy" : "online");
                    tray->click(left_up);
                    std::this_thread::yield();
                }
            },
            ui_done);
        // Detail windows are built on threads of their own and closed again,
        // for as long as the pages send, and at least once.
        auto closer = start(
            [&] {
                for (;;) {
                    const bool last_round = senders_drained.load() && !closed.empty();
                    std::vector<std::function<void()>> bodies;
                    {
                        std::lock_guard lock(app.mutex);
                        bodies.swap(app.threads);
                        for (auto it = app.windows.begin(); it != app.windows.end();) {
                            if (it->first.rfind("task-", 0) != 0) {
                                ++it;
                                continue;
                            }
                            closed.push_back(it->second);
                            it = app.windows.erase(it);
                        }
                    }
                    std::vector<std::thread> builders;
                    for (auto& body : bodies) builders.emplace_back(std::move(body));
                    for (auto& b : builders) b.join();
                    builders_run += static_cast<int>(bodies.size());
                    if (last_round) return;
                    std::this_thread::yield();
                }
            },
            closer_done);

        await(main_sent, "the main page's sending");
        await(popup_sent, "the popup page's sending");
        main_page.join();
        popup_page.join();
        // Both senders' queues drained, with the other threads still going.
        std::promise<void> main_drained, popup_drained;
        pool.post_ordered(MAIN_PAGE, [&] { main_drained.set_value(); });
        pool.post_ordered(POPUP_PAGE, [&] { popup_drained.set_value(); });
        auto main_done = main_drained.get_future();
        auto popup_done = popup_drained.get_future();
        await(main_done, "the main page's events");
        await(popup_done, "the popup page's events");
        senders_drained.store(true);
        await(ui_done, "the menu picks and clicks");
        await(closer_done, "the task windows' builders");
        ui.join();
        closer.join();
    }

    // The task windows still open, and the builders that had not run yet.
    for (auto& body : app.threads) {
        std::thread(std::move(body)).join();
        ++builders_run;
    }
    for (const auto& [label, window] : app.windows)
        if (label.rfind("task-", 0) == 0) task_windows.push_back(window);
    task_windows.insert(task_windows.end(), closed.begin(), closed.end());

    // Every tray update reached the listeners, once each, in the order sent.
    std::vector<uint32_t> expected_unread(STEPS);
    for (uint32_t i = 0; i < STEPS; ++i) expected_unread[i] = i + 1;
    EXPECT_EQ(seen_unread, expected_unread);
    // The main page's last update is the one TrayData keeps (the menu picks
    // in between changed only the status).
    {
        auto data = app.state().get<TrayData>();
        std::lock_guard lock(data->mutex);
        EXPECT_EQ(data->unread, STEPS);
    }
    // A menu pick reads the count and then draws it, with no lock held
    // between the two: a pick racing the last update may draw the count
    // before it, but the next pick draws the one the page sent last.
    tray->pick("online");
    EXPECT_EQ(tray->tooltip, tray_tooltip(STEPS));
    EXPECT_EQ(tray->image.rgba, render_tray_image("online").rgba);

    // The popup saw each of its page's steps whole and in order.
    std::vector<std::string> expected_popup;
    for (uint32_t i = 1; i <= STEPS; ++i) {
        const auto step = popup_step_calls(i);
        expected_popup.insert(expected_popup.end(), step.begin(), step.end());
    }
    EXPECT_EQ(popup->calls(), expected_popup);

    // The last close-to-tray word was "on": closing the main window hides it.
    EXPECT_TRUE(main_window->fire(shell::WindowEventKind::CloseRequested));
    EXPECT_TRUE(app.exit_requests.empty());

    // Every menu pick told the main page, in the order picked.
    std::vector<std::string> status_changes;
    for (const auto& e : app.emitted)
        if (e.name == EVENT_TRAY_STATUS_CHANGED) status_changes.push_back(e.payload);
    ASSERT_EQ(status_changes.size(), picks + 1);
    for (uint32_t i = 0; i < picks; ++i) ASSERT_EQ(status_changes[i], i % 2 ? "\"busy\"" : "\"online\"") << i;

    // Every builder started was run, and every task window came up raised;
    // all fifty tasks had a window, and windows were closed under the storm.
    // A window's builder and a later request for the same task may raise it
    // at the same moment, so their steps may interleave: each raise is whole
    // (as many of each step, every step after the one before it), so the
    // window ends focused.
    {
        std::lock_guard lock(app.mutex);
        EXPECT_EQ(std::count(app.journal.begin(), app.journal.end(), "thread"), 2 + builders_run);
    }
    std::set<std::string> task_labels;
    for (const auto& window : task_windows) {
        task_labels.insert(window->label());
        const auto calls = window->calls();
        ASSERT_FALSE(calls.empty()) << window->label();
        size_t unminimized = 0, shown = 0, focused = 0;
        for (const auto& call : calls) {
            if (call == "unminimize") ++unminimized;
            else if (call == "show") ++shown;
            else if (call == "focus") ++focused;
            else ADD_FAILURE() << window->label() << ": " << call;
            ASSERT_TRUE(unminimized >= shown && shown >= focused)
                << window->label() << ": " << ::testing::PrintToString(calls);
        }
        EXPECT_TRUE(unminimized == shown && shown == focused)
            << window->label() << ": " << ::testing::PrintToString(calls);
    }
    EXPECT_EQ(task_labels.size(), static_cast<size_t>(TASK_IDS));
    EXPECT_FALSE(closed.empty());
    std::printf("storm: %u page events, %u menu picks and clicks, %zu task windows built, %zu closed\n",
                5 * STEPS, picks, task_windows.size(), closed.size());
}

}  // namespace
}  // namespace velna
