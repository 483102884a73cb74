#include "windows/notif_window.h"

#include "config/config.h"
#include "core/labels.h"

namespace velna {

shell::Result<void> build_notif_window(shell::App& app) {
    shell::WindowOptions options;
    options.label = NOTIF_LABEL;
    options.url = NOTIF_PAGE_URL;
    options.title = "VELNA Notifications";
    options.visible = false;
    options.decorations = false;
    options.transparent = true;
    options.always_on_top = true;
    options.skip_taskbar = true;
    options.resizable = false;
    options.focused = false;
    options.shadow = false;
    options.inner_size = {NOTIF_DEFAULT_WIDTH, NOTIF_DEFAULT_HEIGHT};
    auto window = app.create_window(options);
    if (!window) return window.error();
    return {};
}

}  // namespace velna
