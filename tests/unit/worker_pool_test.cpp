#include "shell/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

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

// Several senders, each posting a numbered run of tasks from its own thread:
// every sender's tasks run in the order posted, and none is lost.
TEST(WorkerPool, TasksOfOneKeyRunInTheOrderPosted) {
    constexpr int SENDERS = 6;
    constexpr int PER_SENDER = 3000;
    std::mutex mutex;
    std::map<uint64_t, std::vector<int>> seen;
    {
        WorkerPool pool(4);
        std::vector<std::thread> senders;
        for (uint64_t key = 1; key <= SENDERS; ++key) {
            senders.emplace_back([&, key] {
                for (int i = 0; i < PER_SENDER; ++i) {
                    pool.post_ordered(key, [&, key, i] {
                        std::lock_guard lock(mutex);
                        seen[key].push_back(i);
                    });
                }
            });
        }
        for (auto& s : senders) s.join();
    }  // the pool's destructor runs what is queued
    ASSERT_EQ(seen.size(), std::size_t{SENDERS});
    for (auto& [key, order] : seen) {
        ASSERT_EQ(order.size(), std::size_t{PER_SENDER}) << "sender " << key;
        for (int i = 0; i < PER_SENDER; ++i) ASSERT_EQ(order[i], i) << "sender " << key;
    }
}

TEST(WorkerPool, TasksOfOneKeyNeverOverlap) {
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    {
        WorkerPool pool(4);
        for (int i = 0; i < 2000; ++i) {
            pool.post_ordered(42, [&] {
                if (running.fetch_add(1) != 0) overlaps.fetch_add(1);
                running.fetch_sub(1);
            });
        }
    }
    EXPECT_EQ(overlaps.load(), 0);
}

// A blocked sender holds up its own events only.
TEST(WorkerPool, ABlockedKeyDoesNotHoldUpTheOthers) {
    WorkerPool pool(2);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    pool.post_ordered(1, [released] { released.wait(); });
    std::promise<void> other_ran;
    pool.post_ordered(2, [&] { other_ran.set_value(); });
    EXPECT_EQ(other_ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    release.set_value();
}

TEST(WorkerPool, AThrowingTaskIsDroppedAndTheKeyGoesOn) {
    std::promise<int> after;
    {
        WorkerPool pool(1);
        pool.post_ordered(7, [] { throw 1; });
        pool.post_ordered(7, [&] { after.set_value(2); });
    }
    EXPECT_EQ(after.get_future().get(), 2);
}

}  // namespace
}  // namespace velna::shell
