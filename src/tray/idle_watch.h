// Presence from the user's idle time: a background thread that tells the
// pages when the user has been away from the desktop for 15 minutes and
// when the user is back. It only reports; the tray is left to the page.
#pragma once

#include <cstdint>
#include <optional>

#include "shell/app.h"

namespace velna {

// The pause before every sample.
inline constexpr int IDLE_POLL_SECONDS = 30;
// An idle time at or above this counts as away (15 minutes).
inline constexpr uint64_t IDLE_THRESHOLD_MS = 900000;

// What one sample does: the away flag after it, and the event to emit
// (null when none).
struct IdleStep {
    bool away;
    const char* event;
};

// The two-state machine, fed one sample at a time. `idle_ms` is nullopt
// when the sample failed, which counts as activity.
IdleStep idle_step(bool away, std::optional<uint64_t> idle_ms);

// Takes one sample through the shell, emits the event the step calls for
// (ignoring the result) and returns the new away flag.
bool idle_sample(shell::App& app, bool away);

// The watch thread's body: sleeps `IDLE_POLL_SECONDS`, samples, and again,
// for as long as the process lives. The user counts as present at start.
[[noreturn]] void idle_watch(shell::App& app);

}  // namespace velna
