#include "prefs/markers.h"

#include <filesystem>
#include <system_error>

#include "config/config.h"

namespace velna {

std::optional<std::string> app_data_dir(const shell::App& app) {
    auto base = app.user_data_dir();
    if (!base || base->empty()) return std::nullopt;
    return (std::filesystem::path(*base) / APP_IDENTIFIER).string();
}

bool marker_exists(const std::string& dir, const char* name) {
    std::error_code error;
    // symlink_status: a dangling link is still an entry of that name.
    auto status = std::filesystem::symlink_status(std::filesystem::path(dir) / name, error);
    return !error && std::filesystem::exists(status);
}

bool read_start_minimized(const shell::App& app) {
    auto dir = app_data_dir(app);
    if (!dir) return true;
    return !marker_exists(*dir, START_FOREGROUND_MARKER);
}

bool read_close_to_tray(const shell::App& app) {
    auto dir = app_data_dir(app);
    return !(dir && marker_exists(*dir, CLOSE_QUIT_MARKER));
}

}  // namespace velna
