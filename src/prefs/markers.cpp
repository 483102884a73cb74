#include "prefs/markers.h"

#include <filesystem>
#include <fstream>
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

void create_data_dir(const std::string& dir) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
}

void write_marker(const std::string& dir, const char* name) {
    std::ofstream out(std::filesystem::path(dir) / name, std::ios::binary | std::ios::trunc);
    out << '1';
}

void delete_marker(const std::string& dir, const char* name) {
    const auto path = std::filesystem::path(dir) / name;
    std::error_code error;
    // remove() would take an empty directory too; a marker is deleted the
    // way a file is, so a directory of that name stays and keeps counting.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path, error))) return;
    std::filesystem::remove(path, error);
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
