// The notification popup "notif": a small borderless window that the
// server's notification page draws, kept in the screen's bottom-right corner.
#pragma once

#include "shell/app.h"

namespace velna {

inline constexpr double NOTIF_DEFAULT_WIDTH = 380.0;
inline constexpr double NOTIF_DEFAULT_HEIGHT = 120.0;

// Creates the popup hidden; it gets its place the first time it is shown.
shell::Result<void> build_notif_window(shell::App& app);

}  // namespace velna
