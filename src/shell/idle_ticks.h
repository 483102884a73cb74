// Idle time from a tick-counter source: a system that reports the 32-bit
// millisecond tick count of the last user input and the current tick count
// (Windows' GetLastInputInfo and GetTickCount) rather than a duration.
#pragma once

#include <cstdint>

namespace velna::shell {

// Milliseconds from `last_input` to `now`, both readings of an unsigned
// 32-bit millisecond counter. The difference is taken modulo 2^32, so a
// counter that wrapped around between the two readings (it does every 49.7
// days) still gives the right time.
constexpr uint32_t idle_ms_from_ticks(uint32_t now, uint32_t last_input) {
    return static_cast<uint32_t>(now - last_input);
}

}  // namespace velna::shell
