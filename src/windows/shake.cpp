#include "windows/shake.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include "core/labels.h"
#include "windows/worker.h"

namespace velna {

namespace {
// x + offset, held within the 32-bit range instead of wrapping around.
int32_t shifted(int32_t x, int32_t offset) {
    const int64_t sum = static_cast<int64_t>(x) + offset;
    return static_cast<int32_t>(std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}
}  // namespace

void handle_shake(shell::App& app, const shell::Event&) {
    auto main_window = app.get_window(MAIN_LABEL);
    if (!main_window) return;
    // A hidden window has no position the user sees: one never shown (a
    // start at logon) reports the toolkit's last request, and moves stored
    // now would decide where it opens later instead of the window manager.
    // Its shake would show nothing, so it is left alone.
    const auto visible = main_window->is_visible();
    if (!visible || !visible.value()) return;
    const auto start = main_window->outer_position();
    if (!start) return;
    const shell::PhysicalPosition at = start.value();
    start_worker(app, [window = std::move(main_window), at]() mutable { shake_window(std::move(window), at.x, at.y); });
}

void shake_window(shell::WindowPtr window, int32_t x, int32_t y) {
    for (const int32_t offset : SHAKE_OFFSETS) {
        shell::ignore(window->set_position({shifted(x, offset), y}));
        std::this_thread::sleep_for(std::chrono::milliseconds(SHAKE_STEP_MS));
    }
}

}  // namespace velna
