// The main window's lifecycle: close to tray or quit, the single exit
// routine, and bringing the window back on a second launch.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"

namespace velna {

// The main window's close handler. Holds its own handle of the main window
// and a share of `close_to_tray`.
void handle_main_window_event(shell::App& app, const std::weak_ptr<shell::Window>& main_window,
                              const std::shared_ptr<std::atomic<bool>>& close_to_tray,
                              shell::WindowEvent& event);

// The program's only way to end itself, with exit status 0. Any thread.
void quit_app(shell::App& app);

// Listener of "velna://quit-app"; the payload is never read.
void handle_quit_app(shell::App& app, const shell::Event& event);

// Called on the user-interface thread with a second process's arguments.
void handle_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace velna
