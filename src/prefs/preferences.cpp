/*
 * Event handlers that store the user's preferences as marker files and apply them. Each handler
 * reads the payload's flag and makes sure the application data folder exists. It then writes the
 * marker when the preference is off and deletes it when the preference is on. reconcile_autostart
 * runs at start-up to register logon start again.
 */
#include "prefs/preferences.h"

#include "bridge/events.h"
#include "prefs/markers.h"

namespace velna {

namespace {
// Sets a marker to match a preference: present exactly while it is off.
void store_preference(const std::string& dir, const char* marker, bool enabled) {
    if (enabled) {
        delete_marker(dir, marker);
    } else {
        write_marker(dir, marker);
    }
}
}  // namespace

void handle_set_start_minimized(shell::App& app, const shell::Event& event) {
    const bool enabled = read_enabled(event.payload);
    const auto dir = app_data_dir(app);
    if (!dir) return;
    create_data_dir(*dir);
    store_preference(*dir, START_FOREGROUND_MARKER, enabled);
}

void handle_set_close_to_tray(shell::App& app, const std::shared_ptr<std::atomic<bool>>& close_to_tray,
                              const shell::Event& event) {
    const bool enabled = read_enabled(event.payload);
    // The live flag is updated before the folder lookup, so the close behaviour changes even when
    // the marker cannot be stored.
    close_to_tray->store(enabled, std::memory_order_relaxed);
    const auto dir = app_data_dir(app);
    if (!dir) return;
    create_data_dir(*dir);
    store_preference(*dir, CLOSE_QUIT_MARKER, enabled);
}

void handle_set_autostart(shell::App& app, const shell::Event& event) {
    const bool enabled = read_enabled(event.payload);
    shell::Autostart* autostart = app.autostart();
    // Without an autostart service nothing is stored, not even the marker.
    if (autostart == nullptr) return;
    const auto dir = app_data_dir(app);
    if (!dir) return;
    create_data_dir(*dir);
    if (enabled) {
        shell::ignore(autostart->enable());
    } else {
        shell::ignore(autostart->disable());
    }
    store_preference(*dir, AUTOSTART_DISABLED_MARKER, enabled);
}

void reconcile_autostart(shell::App& app) {
    const auto dir = app_data_dir(app);
    if (!dir) return;
    const bool disabled_by_user = marker_exists(*dir, AUTOSTART_DISABLED_MARKER);
    shell::Autostart* autostart = app.autostart();
    if (autostart == nullptr) return;
    const auto registered = autostart->is_enabled();
    // Enables when the entry is not registered or the query failed, unless the user's marker says
    // it was turned off.
    if (!(registered && registered.value()) && !disabled_by_user) shell::ignore(autostart->enable());
}

}  // namespace velna
