#include "shell/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace velna::shell {
namespace {

TEST(WorkerPool, ATaskThatThrowsIsDroppedAndThePoolKeepsServing) {
    // One thread: the tasks after the throwing ones need that very worker.
    WorkerPool pool(1);
    pool.post([] { throw std::runtime_error("a listener failed"); });
    pool.post([] { throw 42; });
    std::promise<std::thread::id> served;
    auto answer = served.get_future();
    pool.post([&] { served.set_value(std::this_thread::get_id()); });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the task after the failures never ran";
    EXPECT_NE(answer.get(), std::this_thread::get_id());
}

TEST(WorkerPool, DestructionRunsEveryQueuedTaskAndWaitsForThem) {
    constexpr int QUEUED = 200;
    auto pool = std::make_unique<WorkerPool>(1);
    std::mutex mutex;
    std::condition_variable changed;
    bool blocker_running = false;
    bool released = false;
    std::atomic<int> done{0};
    // The only worker is held while the queue fills, so that the tasks are
    // still waiting when the pool goes.
    pool->post([&] {
        std::unique_lock lock(mutex);
        blocker_running = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    });
    for (int i = 0; i < QUEUED; ++i) {
        pool->post([&] {
            std::this_thread::yield();
            done.fetch_add(1);
        });
    }
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return blocker_running; }));
    }
    std::atomic<bool> destroying{false};
    std::thread destroyer([&] {
        destroying = true;
        pool.reset();
    });
    while (!destroying) std::this_thread::yield();
    // A moment for the destructor to begin. Should the worker be released
    // before it has (a slow machine), the check proves less, never wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    destroyer.join();
    EXPECT_EQ(done.load(), QUEUED) << "the destructor returned before every queued task had run";
}

TEST(WorkerPool, ZeroThreadsStillServes) {
    WorkerPool pool(0);
    std::promise<void> served;
    auto answer = served.get_future();
    pool.post([&] { served.set_value(); });
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

}  // namespace
}  // namespace velna::shell
