// The notification popup "notif": a small borderless window that the
// server's notification page draws, kept in the screen's bottom-right corner.
// The page drives it with three events: show, resize to the content, hide.
#pragma once

#include "shell/app.h"

namespace velna {

inline constexpr double NOTIF_DEFAULT_WIDTH = 380.0;
inline constexpr double NOTIF_DEFAULT_HEIGHT = 120.0;
// Gaps to the monitor's right and bottom edges, in logical pixels. The
// taskbar and the monitor's work area are not measured.
inline constexpr double NOTIF_MARGIN_RIGHT = 16.0;
inline constexpr double NOTIF_MARGIN_BOTTOM = 52.0;

// Creates the popup hidden; it gets its place the first time it is shown.
shell::Result<void> build_notif_window(shell::App& app);

// Moves the popup's outer top-left corner so that the popup sits in the
// bottom-right corner of the monitor it is on, in physical pixels computed
// from the monitor's size alone (its desktop offset is not added). Leaves it
// where it is when the monitor or the popup's size cannot be had.
void anchor_notif_window(shell::Window& popup);

// Listener of "velna://notify": anchors and shows the popup, without focus.
void handle_notify(shell::App& app, const shell::Event& event);
// Listener of "velna://notif-resize": sizes the popup to the page's content,
// anchors it and shows it. A payload that is not JSON changes nothing.
void handle_notif_resize(shell::App& app, const shell::Event& event);
// Listener of "velna://notif-empty": hides the popup.
void handle_notif_empty(shell::App& app, const shell::Event& event);

}  // namespace velna
