#include "core/setup.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "bridge/events.h"
#include "config/config.h"
#include "core/labels.h"
#include "core/lifecycle.h"
#include "prefs/markers.h"
#include "prefs/preferences.h"
#include "prefs/zoom.h"
#include "tray/idle_watch.h"
#include "tray/tray.h"
#include "update/update.h"
#include "windows/detail_windows.h"
#include "windows/notif_window.h"
#include "windows/shake.h"

namespace velna {

shell::Result<shell::WindowPtr> build_main_window(shell::App& app, bool visible) {
    shell::WindowOptions options;
    options.label = MAIN_LABEL;
    options.url = MAIN_PAGE_URL;
    options.title = PRODUCT_NAME;
    options.visible = visible;
    options.decorations = false;
    options.shadow = false;
    options.inner_size = {1200, 800};
    options.min_inner_size = shell::LogicalSize{800, 600};
    options.drag_drop_handler = false;
    // The keys of a desktop window: zoom, kept for the next start; Ctrl + W
    // closes as the close command does (to the tray, by default); Ctrl + Q
    // quits as the tray menu's item does.
    options.zoom_level = read_main_zoom(app);
    options.zoom_keys = true;
    options.on_zoom_changed = [&app](double level) { write_main_zoom(app, level); };
    options.close_key = true;
    options.on_quit_key = [&app] { quit_app(app); };
    return app.create_window(options);
}

namespace {
template <class Handler>
void register_listener(shell::App& app, const char* name, Handler handler) {
    // Registration only fails for a malformed name, and the names are the
    // program's own constants.
    shell::ignore(app.listen(name, [&app, handler](const shell::Event& event) { handler(app, event); }));
}
}  // namespace

shell::Result<void> setup_app(shell::App& app) {
    // 1 to 3: the main window's visibility.
    const auto args = app.args();
    const bool launched_minimized = std::find(args.begin(), args.end(), MINIMIZED_ARG) != args.end();
    const bool start_minimized = read_start_minimized(app);
    const bool visible = !(launched_minimized && start_minimized);

    // 4: the main window.
    auto main_window = build_main_window(app, visible);
    if (!main_window) return main_window.error();

    // 5 and 6: close to tray, and the close handler.
    auto close_to_tray = std::make_shared<std::atomic<bool>>(read_close_to_tray(app));
    std::weak_ptr<shell::Window> main_handle = main_window.value();
    main_window.value()->on_window_event([&app, main_handle, close_to_tray](shell::WindowEvent& event) {
        handle_main_window_event(app, main_handle, close_to_tray, event);
    });

    // 7: the hidden notification popup.
    if (auto built = build_notif_window(app); !built) return built.error();

    // 8: the tray icon and its menu.
    if (auto built = build_tray(app); !built) return built.error();

    // 9: listeners 1 to 12, in catalogue order, after everything they act on
    // exists.
    register_listener(app, EVENT_QUIT_APP, handle_quit_app);
    register_listener(app, EVENT_UPDATE_TRAY, handle_update_tray);
    register_listener(app, EVENT_SET_START_MINIMIZED, handle_set_start_minimized);
    register_listener(app, EVENT_SET_CLOSE_TO_TRAY, [close_to_tray](shell::App& a, const shell::Event& event) {
        handle_set_close_to_tray(a, close_to_tray, event);
    });
    register_listener(app, EVENT_SET_AUTOSTART, handle_set_autostart);
    register_listener(app, EVENT_NOTIFY, handle_notify);
    register_listener(app, EVENT_NOTIF_RESIZE, handle_notif_resize);
    register_listener(app, EVENT_NOTIF_EMPTY, handle_notif_empty);
    register_listener(app, EVENT_OPEN_CONVERSATION, handle_open_conversation);
    register_listener(app, EVENT_OPEN_TASK, handle_open_task);
    register_listener(app, EVENT_OPEN_ORDER, handle_open_order);
    register_listener(app, EVENT_SHAKE, handle_shake);

    // 10: the idle watch, for the rest of the process.
    if (!app.start_thread([&app] { idle_watch(app); })) return shell::Error{"failed to spawn thread"};

    // 11: start at logon, registered again unless the user turned it off.
    reconcile_autostart(app);

    // 12: the update-check thread, for the rest of the process.
    if (!app.start_thread([&app] { update_check_thread(app); })) return shell::Error{"failed to spawn thread"};

    // 13 and 14: the update listeners.
    register_listener(app, EVENT_FORCE_UPDATE, handle_force_update);
    register_listener(app, EVENT_CHECK_UPDATE, handle_check_update);

    return {};
}

}  // namespace velna
