// The zoom levels a window's page steps through with Ctrl + plus and
// Ctrl + minus, as browsers offer them, and the check applied to a level
// read back from disk. Pure arithmetic, shared by every backend.
#pragma once

#include <array>
#include <cmath>
#include <optional>

namespace velna::shell {

inline constexpr std::array<double, 14> ZOOM_LEVELS{0.3, 0.5, 0.67, 0.8, 0.9, 1.0, 1.1, 1.2,
                                                    1.33, 1.5, 1.7, 2.0, 2.4, 3.0};
inline constexpr double ZOOM_MIN = 0.3;
inline constexpr double ZOOM_MAX = 3.0;
inline constexpr double ZOOM_DEFAULT = 1.0;

enum class ZoomStep { In, Out, Reset };

// The level after `step` from `level`: the next level of the list above or
// below, so a level between two steps (one kept from elsewhere) lands on
// the list; 1.0 for a reset. Never leaves [ZOOM_MIN, ZOOM_MAX].
inline double next_zoom_level(double level, ZoomStep step) {
    if (step == ZoomStep::Reset || !std::isfinite(level)) return ZOOM_DEFAULT;
    // Levels written as decimals come back a hair off; within this they are
    // the same step.
    constexpr double SAME = 0.005;
    if (step == ZoomStep::In) {
        for (double candidate : ZOOM_LEVELS)
            if (candidate > level + SAME) return candidate;
        return ZOOM_MAX;
    }
    for (auto it = ZOOM_LEVELS.rbegin(); it != ZOOM_LEVELS.rend(); ++it)
        if (*it < level - SAME) return *it;
    return ZOOM_MIN;
}

// A level kept from an earlier run, or nothing when it is not one the
// window could have been zoomed to (not a number, infinite, out of range).
inline std::optional<double> valid_zoom_level(double level) {
    if (!std::isfinite(level) || level < ZOOM_MIN || level > ZOOM_MAX) return std::nullopt;
    return level;
}

}  // namespace velna::shell
