#include "core/setup.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "bridge/events.h"
#include "config/config.h"
#include "core/labels.h"
#include "core/lifecycle.h"
#include "prefs/markers.h"
#include "windows/notif_window.h"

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

    // 8: the tray icon and its menu join here.

    // 9: listeners 1 to 12, in catalogue order. Those whose handlers are not
    // part of the program yet are registered here when they join.
    register_listener(app, EVENT_QUIT_APP, handle_quit_app);

    // 10: the idle watch thread joins here.
    // 11: the start-at-logon reconciliation joins here.
    // 12: the update-check thread joins here.
    // 13 and 14: the update listeners join here.

    return {};
}

}  // namespace velna
