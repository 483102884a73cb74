#include "shell/coalescer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velna::shell {
namespace {

struct TrayState {
    std::optional<int> count;
    std::optional<std::string> tooltip;
};

TEST(Coalescer, OnlyTheFirstChangeOfABurstAsksForAnApplication) {
    Coalescer<TrayState> pending;
    EXPECT_TRUE(pending.update([](TrayState& s) { s.count = 1; }));
    EXPECT_FALSE(pending.update([](TrayState& s) { s.count = 2; }));
    EXPECT_FALSE(pending.update([](TrayState& s) { s.tooltip = "two"; }));
    TrayState applied = pending.take();
    EXPECT_EQ(applied.count, 2);
    EXPECT_EQ(applied.tooltip, "two");
    // Taken: the next change asks again, and nothing is applied twice.
    EXPECT_TRUE(pending.update([](TrayState& s) { s.count = 3; }));
    applied = pending.take();
    EXPECT_EQ(applied.count, 3);
    EXPECT_FALSE(applied.tooltip.has_value());
}

TEST(Coalescer, EachKindKeepsItsOwnLatestValue) {
    Coalescer<TrayState> pending;
    pending.update([](TrayState& s) { s.tooltip = "a"; });
    pending.update([](TrayState& s) { s.count = 7; });
    pending.update([](TrayState& s) { s.tooltip = "b"; });
    TrayState applied = pending.take();
    EXPECT_EQ(applied.count, 7);
    EXPECT_EQ(applied.tooltip, "b");
}

// Threads update while an applier takes whenever it is asked to, as the
// user-interface thread does: once the bursts stop, the last value applied
// is the last one set, and no application ever goes backwards.
TEST(Coalescer, NothingIsLostWhenBurstsFromManyThreadsStop) {
    Coalescer<std::optional<int>> pending;
    std::atomic<int> requests{0};
    std::atomic<bool> done{false};
    std::vector<int> applied;
    std::thread applier([&] {
        for (;;) {
            const bool finished = done.load();
            if (requests.load() > 0) {
                requests.fetch_sub(1);
                if (auto value = pending.take()) applied.push_back(*value);
            } else if (finished) {
                return;
            } else {
                std::this_thread::yield();
            }
        }
    });
    // One counter shared by the writers: the value set last is the largest.
    std::mutex order;
    int next = 0;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                std::lock_guard lock(order);
                const int value = ++next;
                if (pending.update([value](std::optional<int>& v) { v = value; })) requests.fetch_add(1);
            }
        });
    }
    for (auto& w : writers) w.join();
    done.store(true);
    applier.join();
    ASSERT_FALSE(applied.empty());
    EXPECT_EQ(applied.back(), 20000);
    for (std::size_t i = 1; i < applied.size(); ++i) EXPECT_LT(applied[i - 1], applied[i]);
    // Far fewer applications than changes.
    EXPECT_LT(applied.size(), 20000u);
}

}  // namespace
}  // namespace velna::shell
