#include "tray/idle_watch.h"

#include <chrono>
#include <thread>

#include "bridge/events.h"

namespace velna {

IdleStep idle_step(bool away, std::optional<uint64_t> idle_ms) {
    const bool idle = idle_ms && *idle_ms >= IDLE_THRESHOLD_MS;
    if (idle && !away) return {true, EVENT_IDLE_AWAY};
    if (!idle && away) return {false, EVENT_IDLE_ACTIVE};
    return {away, nullptr};
}

bool idle_sample(shell::App& app, bool away) {
    const auto sample = app.user_idle_ms();
    const IdleStep step = idle_step(away, sample ? std::optional<uint64_t>(sample.value()) : std::nullopt);
    // The flag follows the sample whether or not the page could be told.
    if (step.event != nullptr) shell::ignore(app.emit(step.event, "null"));
    return step.away;
}

void idle_watch(shell::App& app) {
    bool away = false;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(IDLE_POLL_SECONDS));
        away = idle_sample(app, away);
    }
}

}  // namespace velna
