#include "tray/tray.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "bridge/events.h"
#include "config/config.h"
#include "core/labels.h"
#include "core/lifecycle.h"
#include "tray/tray_data.h"
#include "tray/tray_render.h"

namespace velna {

namespace {

constexpr const char* INITIAL_STATUS = "online";

// The unread count last read from `TrayData`; 0 when it is not in managed
// state (it always is once start-up has run).
uint32_t read_unread(shell::App& app) {
    auto data = app.state().get<TrayData>();
    if (!data) return 0;
    std::lock_guard lock(data->mutex);
    return data->unread;
}

// Runs `work` on the tray icon under the tray handle's mutex; nothing when
// the tray has not been built.
template <class F>
void with_tray(shell::App& app, F work) {
    auto handle = app.state().get<TrayHandle>();
    if (!handle) return;
    std::lock_guard lock(handle->mutex);
    if (handle->tray) work(*handle->tray);
}

// The unread badge goes on the window's taskbar button as an overlay where
// the taskbar has them (Windows). Where it has none, the window's own icon
// carries the badge instead, and docks and task managers that read the
// launcher entry show the count; both are set and cleared together.
void set_unread_badge(shell::App& app, shell::Window& window, uint32_t unread) {
    std::optional<shell::Image> badge;
    if (unread > 0) badge = render_badge_icon(unread);
    if (window.set_overlay_icon(badge)) return;
    if (unread > 0) shell::ignore(window.set_icon(render_badged_window_icon(unread).rgba));
    else shell::ignore(window.set_icon(std::nullopt));
    with_tray(app, [unread](shell::Tray& tray) { shell::ignore(tray.set_launcher_count(unread)); });
}

void raise_window(shell::Window& window) {
    shell::ignore(window.unminimize());
    shell::ignore(window.show());
    shell::ignore(window.set_focus());
}

}  // namespace

std::vector<shell::TrayMenuEntry> tray_menu_entries() {
    using shell::TrayMenuEntry;
    const std::string version_label = std::string(PRODUCT_NAME) + " v" + std::string(APP_VERSION);
    return {
        TrayMenuEntry::item(MENU_ONLINE, "Disponible", true, status_dot_icon(COLOUR_ONLINE)),
        TrayMenuEntry::item(MENU_BUSY, "Occupé", true, status_dot_icon(COLOUR_BUSY)),
        TrayMenuEntry::separator(),
        TrayMenuEntry::item(MENU_PROFILE, "Profil"),
        TrayMenuEntry::item(MENU_SETTINGS, "Paramètres"),
        TrayMenuEntry::separator(),
        TrayMenuEntry::item(MENU_VERSION, version_label, false),
        TrayMenuEntry::separator(),
        TrayMenuEntry::item(MENU_QUIT, "Quitter " + std::string(PRODUCT_NAME)),
    };
}

shell::Result<void> build_tray(shell::App& app) {
    shell::TrayOptions options;
    options.id = TRAY_ID;
    options.menu = tray_menu_entries();
    options.image = render_tray_image(INITIAL_STATUS);
    options.tooltip = tray_tooltip(0);
    options.menu_on_left_click = false;
    options.on_pointer = [&app](const shell::TrayPointerEvent& event) { handle_tray_click(app, event); };
    options.on_menu = [&app](const std::string& id) { handle_tray_menu(app, id); };

    auto tray = app.create_tray(std::move(options));
    if (!tray) return tray.error();

    auto handle = std::make_shared<TrayHandle>();
    handle->tray = std::move(tray.value());
    app.state().manage(std::move(handle));
    return {};
}

void handle_tray_menu(shell::App& app, const std::string& id) {
    if (id == MENU_QUIT) {
        quit_app(app);
        return;
    }
    if (id == MENU_PROFILE || id == MENU_SETTINGS) {
        auto main = app.get_window(MAIN_LABEL);
        if (!main) return;
        raise_window(*main);
        shell::ignore(app.emit(id == MENU_PROFILE ? EVENT_TRAY_OPEN_PROFILE : EVENT_TRAY_OPEN_SETTINGS, "null"));
        return;
    }
    if (id == MENU_ONLINE || id == MENU_BUSY) {
        uint32_t unread = 0;
        if (auto data = app.state().get<TrayData>()) {
            std::lock_guard lock(data->mutex);
            data->status = id;
            unread = data->unread;
        }
        with_tray(app, [&](shell::Tray& tray) { refresh_tray(tray, id, unread); });
        if (app.get_window(MAIN_LABEL)) shell::ignore(app.emit(EVENT_TRAY_STATUS_CHANGED, nlohmann::json(id).dump()));
        return;
    }
    // Any other id, "version" among them, does nothing.
}

void handle_tray_click(shell::App& app, const shell::TrayPointerEvent& event) {
    if (event.kind != shell::TrayPointerKind::Click || event.button != shell::MouseButton::Left ||
        event.state != shell::ButtonState::Up)
        return;
    auto main = app.get_window(MAIN_LABEL);
    if (!main) return;
    auto visible = main->is_visible();
    if (visible.ok() && visible.value()) {
        shell::ignore(main->hide());
        return;
    }
    shell::ignore(main->show());
    shell::ignore(main->set_focus());
    set_unread_badge(app, *main, read_unread(app));
}

void handle_update_tray(shell::App& app, const shell::Event& event) {
    auto update = read_tray_update(event.payload);
    if (!update) return;
    if (auto data = app.state().get<TrayData>()) {
        std::lock_guard lock(data->mutex);
        data->unread = update->unread;
        data->status = update->status;
    }
    with_tray(app, [&](shell::Tray& tray) { refresh_tray(tray, update->status, update->unread); });
    if (auto main = app.get_window(MAIN_LABEL)) set_unread_badge(app, *main, update->unread);
}

}  // namespace velna
