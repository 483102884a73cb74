/*
 * Checks the idle watch's two-state rule and the tick arithmetic beneath it. A table drives
 * idle_step with a present or away state and one idle sample, and expects the next state and the
 * event it emits, if any. run_samples chains idle_sample calls through a FakeApp the way the watch
 * thread does, so each result becomes the next call's state. The tick tests feed
 * idle_ms_from_ticks pairs of 32-bit counters, including wrapped ones, and pass one wrapped result
 * back through idle_step.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fake_shell.h"
#include "shell/idle_ticks.h"
#include "tray/idle_watch.h"

namespace velna {
namespace {

using testing::FakeApp;

// NONE and FAILED name the table's "no event" and "the shell gave no idle time" entries.
constexpr const char* NONE = nullptr;
constexpr std::optional<uint64_t> FAILED = std::nullopt;

struct StepCase {
    const char* name;
    bool away;
    std::optional<uint64_t> idle_ms;
    bool away_after;
    const char* event;
};

class IdleStepTable : public ::testing::TestWithParam<StepCase> {};

TEST_P(IdleStepTable, FollowsTheTwoStateTable) {
    const auto& c = GetParam();
    const IdleStep step = idle_step(c.away, c.idle_ms);
    EXPECT_EQ(step.away, c.away_after);
    if (c.event == nullptr) {
        EXPECT_EQ(step.event, nullptr) << step.event;
    } else {
        ASSERT_NE(step.event, nullptr);
        EXPECT_STREQ(step.event, c.event);
    }
}

// The rows fix the boundary at 900,000 ms. A present user turns away at exactly that value but not
// at 899,999, and an away user turns back at anything below it. A failed sample never makes a
// present user away, and an away user treats it as activity.
INSTANTIATE_TEST_SUITE_P(
    Samples, IdleStepTable,
    ::testing::Values(
        StepCase{"PresentJustBelowThreshold", false, 899999, false, NONE},
        StepCase{"PresentAtThreshold", false, 900000, true, "velna://idle-away"},
        StepCase{"PresentIdleForAnHour", false, 3600000, true, "velna://idle-away"},
        StepCase{"PresentActive", false, 0, false, NONE},
        StepCase{"PresentFailedSample", false, FAILED, false, NONE},
        StepCase{"AwayStillIdle", true, 900000, true, NONE},
        StepCase{"AwayIdleLonger", true, 7200000, true, NONE},
        StepCase{"AwayBackJustBelowThreshold", true, 899999, false, "velna://idle-active"},
        StepCase{"AwayBackActive", true, 120, false, "velna://idle-active"},
        StepCase{"AwayFailedSampleCountsAsActivity", true, FAILED, false, "velna://idle-active"}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs one sample per answer through the shell, the way the watch thread
// does, and returns the names of the events emitted.
std::vector<std::string> run_samples(FakeApp& app, const std::vector<std::optional<uint64_t>>& answers) {
    // The state starts present, so the first sample at or above the threshold emits away, and only
    // changes of state emit anything.
    bool away = false;
    for (const auto& answer : answers) {
        app.idle_ms = answer;
        away = idle_sample(app, away);
    }
    std::vector<std::string> names;
    for (const auto& e : app.emitted) {
        EXPECT_EQ(e.target, "") << "idle events go to every listener";
        EXPECT_EQ(e.payload, "null");
        names.push_back(e.name);
    }
    return names;
}

// 3600000 emits away; 3630000 and 3660000 stay above the threshold and are silent; 12 emits
// active; 30012 and 60012 stay below the threshold and are silent.
TEST(IdleSample, UserIdleAtStartIsAwayOnceThenBackOnce) {
    FakeApp app;
    // Idle for an hour when the watch starts, still idle at the next
    // samples, then input, then active samples.
    EXPECT_EQ(run_samples(app, {3600000, 3630000, 3660000, 12, 30012, 60012}),
              (std::vector<std::string>{"velna://idle-away", "velna://idle-active"}));
}

// 900000 sets away, the first failure reports active, and the second failure finds the user
// already present, so it emits nothing.
TEST(IdleSample, FailedSampleWhileAwayReportsActive) {
    FakeApp app;
    EXPECT_EQ(run_samples(app, {900000, FAILED, FAILED}),
              (std::vector<std::string>{"velna://idle-away", "velna://idle-active"}));
}

TEST(IdleSample, UserWhoNeverWentIdleCausesNoEvent) {
    FakeApp app;
    EXPECT_TRUE(run_samples(app, {0, 450000, 899999, FAILED, 30000}).empty());
}

// The journal must show exactly one "idle query" per sample, and no extra queries.
TEST(IdleSample, EachSampleAsksTheShellOnce) {
    FakeApp app;
    run_samples(app, {1, 2, 3});
    EXPECT_EQ(app.journal, (std::vector<std::string>{"idle query", "idle query", "idle query"}));
}

struct TickCase {
    const char* name;
    uint32_t now;
    uint32_t last_input;
    uint32_t idle_ms;
};

class TickDifference : public ::testing::TestWithParam<TickCase> {};

TEST_P(TickDifference, IsTakenModulo2To32) {
    const auto& c = GetParam();
    EXPECT_EQ(shell::idle_ms_from_ticks(c.now, c.last_input), c.idle_ms);
}

// Each expected value is (now - last_input) mod 2^32. For example, 4 - 0xFFFFFFFE gives 4 + 2 = 6.
// 0xFFFFFFFE - 0xFFFFFFFF gives 2^32 - 1, the largest difference a 32-bit result can hold.
INSTANTIATE_TEST_SUITE_P(
    Counters, TickDifference,
    ::testing::Values(TickCase{"NoWrap", 1000900, 900, 1000000},
                      TickCase{"SameTick", 77, 77, 0},
                      TickCase{"WrappedJustAfterInput", 4, 0xFFFFFFFEu, 6},
                      TickCase{"WrappedAtThreshold", 899900, 0xFFFFFF9Cu, 900000},
                      TickCase{"LongestMeasurable", 0xFFFFFFFEu, 0xFFFFFFFFu, 0xFFFFFFFFu}),
    [](const auto& info) { return std::string(info.param.name); });

// 0xFFFFFF9C is 2^32 - 100, so 899,900 after the wrap is 900,000 ms idle, exactly the away
// threshold. One tick earlier gives 899,999 and no event.
TEST(TickDifference, WrappedCounterStillReachesAway) {
    // Input 100 ms before the counter wrapped, sample 899,900 ms after it.
    const uint32_t idle = shell::idle_ms_from_ticks(899900, 0xFFFFFF9Cu);
    EXPECT_STREQ(idle_step(false, idle).event, "velna://idle-away");
    EXPECT_EQ(idle_step(false, shell::idle_ms_from_ticks(899899, 0xFFFFFF9Cu)).event, nullptr);
}

}  // namespace
}  // namespace velna
