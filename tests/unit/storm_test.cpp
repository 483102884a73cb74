// Many threads at once against the program's handlers, through the shell's
// real worker pool: page events from several senders, tray menu picks and
// clicks from the user-interface side, task windows opened and closed. Run
// in every unit test build, and in the ThreadSanitizer build
// (-DVELNA_TSAN=ON), where a data race or a lock-order inversion in the
// program's shared state fails the run.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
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

namespace velna {
namespace {

using testing::FakeApp;

constexpr int EVENTS_PER_SENDER = 2000;

TEST(Storm, EventsFromManyThreadsWhileWindowsComeAndGoAndTheTrayChanges) {
    FakeApp app;
    app.managed.manage(std::make_shared<TrayData>());
    ASSERT_TRUE(setup_app(app).ok());
    auto tray = app.fake_tray("velna-tray");
    ASSERT_TRUE(tray);

    std::atomic<bool> stop{false};
    {
        shell::WorkerPool pool(4);
        std::vector<std::thread> threads;

        // The main page keeps the tray current; its events are one sender's.
        threads.emplace_back([&] {
            for (int i = 1; i <= EVENTS_PER_SENDER; ++i) {
                const std::string payload =
                    "{\"unread\": " + std::to_string(i) + ", \"status\": \"" + (i % 3 ? "online" : "away") + "\"}";
                pool.post_ordered(1, [&app, payload] { app.deliver(EVENT_UPDATE_TRAY, payload); });
            }
        });
        // The popup's page resizes, empties and asks for task windows.
        threads.emplace_back([&] {
            for (int i = 1; i <= EVENTS_PER_SENDER; ++i) {
                const std::string task = "{\"taskId\": " + std::to_string(i % 50 + 1) + "}";
                pool.post_ordered(2, [&app, task, i] {
                    app.deliver("velna://notif-resize", "{\"width\": 300, \"height\": " + std::to_string(i % 400) + "}");
                    app.deliver("velna://open-task", task);
                    app.deliver("velna://notif-empty", "null");
                    app.deliver("velna://set-close-to-tray", i % 2 ? "{\"enabled\": false}" : "{}");
                });
            }
        });
        // The user-interface side: menu picks and clicks on the icon.
        threads.emplace_back([&] {
            shell::TrayPointerEvent left_up;
            for (int i = 0; !stop.load(); ++i) {
                tray->pick(i % 2 ? "busy" : "online");
                tray->click(left_up);
            }
        });
        // Detail windows are built on threads of their own, and closed again.
        threads.emplace_back([&] {
            while (!stop.load()) {
                std::vector<std::function<void()>> bodies;
                {
                    std::lock_guard lock(app.mutex);
                    bodies.swap(app.threads);
                    for (auto it = app.windows.begin(); it != app.windows.end();)
                        it = it->first.rfind("task-", 0) == 0 ? app.windows.erase(it) : std::next(it);
                }
                std::vector<std::thread> builders;
                for (auto& body : bodies) builders.emplace_back(std::move(body));
                for (auto& b : builders) b.join();
                std::this_thread::yield();
            }
        });
        threads[0].join();
        threads[1].join();
        // Both senders' queues drained, with the other threads still going.
        std::vector<std::promise<void>> drained(2);
        for (uint64_t key = 1; key <= 2; ++key)
            pool.post_ordered(key, [&drained, key] { drained[key - 1].set_value(); });
        for (auto& d : drained) d.get_future().wait();
        stop.store(true);
        threads[2].join();
        threads[3].join();
    }

    // The main page's last update is the one the tray and TrayData keep
    // (the menu picks in between changed only the status).
    auto data = app.state().get<TrayData>();
    {
        std::lock_guard lock(data->mutex);
        EXPECT_EQ(data->unread, static_cast<uint32_t>(EVENTS_PER_SENDER));
    }
    // A menu pick reads the count and then draws it, with no lock held
    // between the two: the next pick draws the count the page sent last.
    tray->pick("online");
    EXPECT_EQ(tray->tooltip, tray_tooltip(EVENTS_PER_SENDER));
}

}  // namespace
}  // namespace velna
