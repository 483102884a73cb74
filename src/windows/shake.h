// The shake of the main window: a short, decaying side-to-side movement
// around its position, played on a worker thread of its own so that the
// thread delivering page events is never held up by its pauses.
#pragma once

#include <array>
#include <cstdint>

#include "shell/app.h"

namespace velna {

// Horizontal displacement of each step from the starting position, in
// physical pixels (not scaled); the last step puts the window back.
inline constexpr std::array<int32_t, 9> SHAKE_OFFSETS = {14, -14, 11, -11, 8, -8, 5, -5, 0};
// Pause after every step, the last one included.
inline constexpr int SHAKE_STEP_MS = 28;

// Listener of "velna://shake": reads the main window's outer position and
// starts the shake from it. A hidden main window is not shaken. The payload
// is not read.
void handle_shake(shell::App& app, const shell::Event& event);

// The worker's body: moves the window's outer top-left corner through
// (x + offset, y) for each of `SHAKE_OFFSETS`, pausing after each move.
void shake_window(shell::WindowPtr window, int32_t x, int32_t y);

}  // namespace velna
