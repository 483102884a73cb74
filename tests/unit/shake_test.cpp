#include <gtest/gtest.h>

#include <limits>

#include "bridge/events.h"
#include "fake_shell.h"
#include "windows/shake.h"

namespace velna {
namespace {

using testing::FakeApp;
using testing::FakeWindow;

std::shared_ptr<FakeWindow> main_window_at(FakeApp& app, int32_t x, int32_t y) {
    shell::WindowOptions options;
    options.label = "main";
    EXPECT_TRUE(app.create_window(options).ok());
    auto window = app.fake_window("main");
    window->position = {x, y};
    return window;
}

std::vector<std::string> moves(int32_t y, std::initializer_list<int32_t> xs) {
    std::vector<std::string> out;
    for (int32_t x : xs) out.push_back("move " + std::to_string(x) + "," + std::to_string(y));
    return out;
}

TEST(Shake, ListenerOnlyStartsAWorkerAndReturns) {
    FakeApp app;
    const auto window = main_window_at(app, 100, 200);
    handle_shake(app, {EVENT_SHAKE, "null", 1});
    EXPECT_EQ(app.threads.size(), 1u);
    EXPECT_TRUE(window->calls().empty()) << "nothing moves on the event thread";
}

TEST(Shake, MovesThroughTheDecayingOffsetsAndBack) {
    FakeApp app;
    const auto window = main_window_at(app, 100, 200);
    handle_shake(app, {EVENT_SHAKE, "{\"ignored\": true}", 1});
    ASSERT_EQ(app.threads.size(), 1u);
    app.threads.front()();
    EXPECT_EQ(window->calls(), moves(200, {114, 86, 111, 89, 108, 92, 105, 95, 100}));
    EXPECT_EQ(window->position.x, 100);
    EXPECT_EQ(window->position.y, 200);
}

TEST(Shake, NegativeDesktopCoordinatesArePassedOn) {
    FakeApp app;
    const auto window = main_window_at(app, 5, -30);
    handle_shake(app, {EVENT_SHAKE, "null", 1});
    app.threads.front()();
    EXPECT_EQ(window->calls(), moves(-30, {19, -9, 16, -6, 13, -3, 10, 0, 5}));
}

TEST(Shake, OffsetsAreNotScaled) {
    FakeApp app;
    const auto window = main_window_at(app, 100, 200);
    window->monitor = shell::Monitor{{0, 0}, {3840, 2160}, 2.0};
    handle_shake(app, {EVENT_SHAKE, "null", 1});
    app.threads.front()();
    EXPECT_EQ(window->calls(), moves(200, {114, 86, 111, 89, 108, 92, 105, 95, 100}));
}

TEST(Shake, HiddenWindowIsLeftAlone) {
    // Moves of a hidden window would only decide where it opens next.
    FakeApp app;
    const auto window = main_window_at(app, 0, 0);
    window->visible = false;
    handle_shake(app, {EVENT_SHAKE, "null", 1});
    EXPECT_TRUE(app.threads.empty());
    EXPECT_TRUE(window->calls().empty());
    EXPECT_FALSE(window->visible);
}

TEST(Shake, PositionsAtTheEdgeOfTheRangeDoNotWrapAround) {
    FakeApp app;
    const int32_t right = std::numeric_limits<int32_t>::max() - 5;
    const auto window = main_window_at(app, right, 0);
    handle_shake(app, {EVENT_SHAKE, "null", 1});
    app.threads.front()();
    const auto calls = window->calls();
    ASSERT_EQ(calls.size(), SHAKE_OFFSETS.size());
    EXPECT_EQ(calls.front(), "move " + std::to_string(std::numeric_limits<int32_t>::max()) + ",0");
    EXPECT_EQ(calls.back(), "move " + std::to_string(right) + ",0");
}

TEST(Shake, IgnoredWithoutMainWindowOrItsPosition) {
    FakeApp app;
    handle_shake(app, {EVENT_SHAKE, "null", 1});
    EXPECT_TRUE(app.threads.empty());

    const auto window = main_window_at(app, 100, 200);
    window->fail = true;
    handle_shake(app, {EVENT_SHAKE, "null", 1});
    EXPECT_TRUE(app.threads.empty());
}

}  // namespace
}  // namespace velna
