// The tray icon and its menu: building them at setup, the menu's and the
// icon's events, and the page's tray updates.
//
// Locks: `TrayData` and the tray handle each have their own mutex. A handler
// holds at most one of them at a time, `TrayData` first, and runs window
// operations and emissions with no lock held.
#pragma once

#include <string>

#include "shell/app.h"
#include "shell/tray.h"

namespace velna {

// Menu item ids, as the menu reports them.
inline constexpr const char* MENU_ONLINE = "online";
inline constexpr const char* MENU_BUSY = "busy";
inline constexpr const char* MENU_PROFILE = "profile";
inline constexpr const char* MENU_SETTINGS = "settings";
inline constexpr const char* MENU_VERSION = "version";
inline constexpr const char* MENU_QUIT = "quit";

// The nine entries of the tray menu, top to bottom.
std::vector<shell::TrayMenuEntry> tray_menu_entries();

// Builds the menu and the tray icon "velna-tray" and puts the tray handle
// into managed state. Called once by the setup, after the main window.
shell::Result<void> build_tray(shell::App& app);

// A menu item was activated (user-interface thread).
void handle_tray_menu(shell::App& app, const std::string& id);
// A pointer event on the icon (user-interface thread); only the release of
// a left click is acted on.
void handle_tray_click(shell::App& app, const shell::TrayPointerEvent& event);
// Listener of "velna://update-tray" (any thread).
void handle_update_tray(shell::App& app, const shell::Event& event);

}  // namespace velna
