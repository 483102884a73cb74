/*
 * Tests handle_shake, which finds the "main" window and, only when it is visible and its position
 * can be read, queues one worker that moves the window through a decaying series of offsets and
 * back. The listener itself moves nothing. Each case makes its window through
 * FakeApp::create_window, then runs the queued worker by hand and compares the window's recorded
 * calls with the expected moves.
 */
#include <gtest/gtest.h>


#include "bridge/events.h"
#include "fake_shell.h"
#include "windows/shake.h"

namespace velna {
namespace {

using testing::FakeApp;
using testing::FakeWindow;

// Creates the window through the app, then overwrites the fake's position, so handle_shake reads
// exactly (x, y).
std::shared_ptr<FakeWindow> main_window_at(FakeApp& app, int32_t x, int32_t y) {
    shell::WindowOptions options;
    options.label = "main";
    EXPECT_TRUE(app.create_window(options).ok());
    auto window = app.fake_window("main");
    window->position = {x, y};
    return window;
}

// Builds the expected call log: one "move x,y" per x, all at the same y, because the shake moves
// horizontally only.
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

struct ShakeCase {
    const char* name;
    int32_t x, y;
    double scale;
    std::vector<std::string> moves;
};

// For x = 100 the offsets are +14, -14, +11, -11, +8, -8, +5, -5, then 0: 114, 86, 111, 89 and so
// on back to 100. At 2147483642, +14 saturates at 2147483647 instead of wrapping. At -2147483642,
// -14 holds at -2147483648.
TEST(Shake, MovesThroughTheDecayingOffsetsAndBack) {
    const ShakeCase cases[] = {
        {"plain", 100, 200, 1.0, moves(200, {114, 86, 111, 89, 108, 92, 105, 95, 100})},
        {"negative desktop coordinates are passed on", 5, -30, 1.0, moves(-30, {19, -9, 16, -6, 13, -3, 10, 0, 5})},
        {"offsets are not scaled", 100, 200, 2.0, moves(200, {114, 86, 111, 89, 108, 92, 105, 95, 100})},
        // The largest position holds instead of wrapping around to the far left.
        {"right edge of the range", 2147483642, 0, 1.0,
         moves(0, {2147483647, 2147483628, 2147483647, 2147483631, 2147483647, 2147483634, 2147483647, 2147483637,
                   2147483642})},
        {"left edge of the range", -2147483647 + 5, 7, 1.0,
         moves(7, {-2147483628, -2147483648, -2147483631, -2147483648, -2147483634, -2147483648, -2147483637,
                   -2147483647, -2147483642})},
    };
    for (const auto& c : cases) {
        FakeApp app;
        const auto window = main_window_at(app, c.x, c.y);
        window->monitor = shell::Monitor{{0, 0}, {3840, 2160}, c.scale};
        // The payload carries nothing the shake reads, so any JSON is accepted.
        handle_shake(app, {EVENT_SHAKE, "{\"ignored\": true}", 1});
        ASSERT_EQ(app.threads.size(), 1u) << c.name;
        // Runs the worker on the test thread, so every move is recorded before the checks.
        app.threads.front()();
        EXPECT_EQ(window->calls(), c.moves) << c.name;
        EXPECT_EQ(window->position.x, c.x) << c.name;
        EXPECT_EQ(window->position.y, c.y) << c.name;
    }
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

TEST(Shake, IgnoredWithoutMainWindowOrItsPosition) {
    FakeApp app;
    handle_shake(app, {EVENT_SHAKE, "null", 1});
    EXPECT_TRUE(app.threads.empty());

    const auto window = main_window_at(app, 100, 200);
    // With fail set, the fake's position lookup fails, and handle_shake then starts no worker.
    window->fail = true;
    handle_shake(app, {EVENT_SHAKE, "null", 1});
    EXPECT_TRUE(app.threads.empty());
}

}  // namespace
}  // namespace velna
