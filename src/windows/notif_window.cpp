#include "windows/notif_window.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "bridge/events.h"
#include "config/config.h"
#include "core/labels.h"
#include "core/lifecycle.h"

namespace velna {

namespace {

constexpr int64_t I32_MIN = std::numeric_limits<int32_t>::min();
constexpr int64_t I32_MAX = std::numeric_limits<int32_t>::max();

// A physical length as a 32-bit integer: truncated toward zero, held at the
// limits of the 32-bit range, and 0 for a value that is not a number.
int32_t to_physical(double value) {
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(I32_MAX)) return static_cast<int32_t>(I32_MAX);
    if (value <= static_cast<double>(I32_MIN)) return static_cast<int32_t>(I32_MIN);
    return static_cast<int32_t>(value);
}

// monitor - (margin + popup), never below 0. The sums are taken in 64 bits
// so that no combination of sizes can wrap around; every real desktop gives
// the same result as 32-bit arithmetic.
int32_t corner_coordinate(uint32_t monitor, int32_t margin, uint32_t popup) {
    const int64_t value = static_cast<int64_t>(monitor) - (static_cast<int64_t>(margin) + popup);
    return static_cast<int32_t>(std::clamp<int64_t>(value, 0, I32_MAX));
}

}  // namespace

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
    // The popup keeps its page at 100 %, its size being the page's to
    // choose, and has no close key: closing it would end the notifications.
    // Ctrl + Q, once the user has clicked into it, quits as anywhere else.
    options.on_quit_key = [&app] { quit_app(app); };
    auto window = app.create_window(options);
    if (!window) return window.error();
    return {};
}

void anchor_notif_window(shell::Window& popup) {
    const auto monitor = popup.current_monitor();
    if (!monitor || !monitor.value()) return;
    const auto outer = popup.outer_size();
    if (!outer) return;

    const shell::Monitor& m = *monitor.value();
    const int32_t margin_right = to_physical(NOTIF_MARGIN_RIGHT * m.scale_factor);
    const int32_t margin_bottom = to_physical(NOTIF_MARGIN_BOTTOM * m.scale_factor);
    const int32_t x = corner_coordinate(m.size.width, margin_right, outer.value().width);
    const int32_t y = corner_coordinate(m.size.height, margin_bottom, outer.value().height);
    shell::ignore(popup.set_position({x, y}));
}

void handle_notify(shell::App& app, const shell::Event&) {
    const auto popup = app.get_window(NOTIF_LABEL);
    if (!popup) return;
    anchor_notif_window(*popup);
    shell::ignore(popup->show());
}

void handle_notif_resize(shell::App& app, const shell::Event& event) {
    const auto size = read_notif_resize(event.payload);
    if (!size) return;
    const auto popup = app.get_window(NOTIF_LABEL);
    if (!popup) return;
    shell::ignore(popup->set_size({size->width, size->height}));
    anchor_notif_window(*popup);
    shell::ignore(popup->show());
}

void handle_notif_empty(shell::App& app, const shell::Event&) {
    const auto popup = app.get_window(NOTIF_LABEL);
    if (!popup) return;
    shell::ignore(popup->hide());
}

}  // namespace velna
