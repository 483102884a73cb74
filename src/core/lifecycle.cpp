/*
 * Handles the main window's close requests, the application-wide quit and a second launch. A close
 * request hides the main window while the shared close_to_tray flag is set, and otherwise ends the
 * process through quit_app.
 */
#include "core/lifecycle.h"

#include <algorithm>

#include "core/labels.h"

namespace velna {

void handle_main_window_event(shell::App& app, const std::weak_ptr<shell::Window>& main_window,
                              const std::shared_ptr<std::atomic<bool>>& close_to_tray,
                              shell::WindowEvent& event) {
    if (event.kind() != shell::WindowEventKind::CloseRequested) return;
    if (close_to_tray->load(std::memory_order_relaxed)) {
        event.prevent_close();
        // The close is prevented even when the window handle has expired; a failure to hide is
        // ignored.
        if (auto window = main_window.lock()) shell::ignore(window->hide());
        return;
    }
    quit_app(app);
}

void quit_app(shell::App& app) {
    // When the orderly exit request is not accepted, exit_now is used instead.
    if (app.request_exit(0)) return;
    app.exit_now(0);
}

void handle_quit_app(shell::App& app, const shell::Event&) { quit_app(app); }

void handle_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string&) {
    // A start at logon while the program already runs must not pop it up.
    if (std::find(args.begin(), args.end(), MINIMIZED_ARG) != args.end()) return;
    auto window = app.get_window(MAIN_LABEL);
    if (!window) return;
    shell::ignore(window->show());
    shell::ignore(window->unminimize());
    shell::ignore(window->set_focus());
}

}  // namespace velna
