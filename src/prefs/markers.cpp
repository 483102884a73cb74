#include "prefs/markers.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "config/config.h"

namespace velna {

namespace {

// Folder names are UTF-8 text here. A path made from a plain string would
// read it in the system's narrow encoding, which on Windows is not UTF-8:
// a user folder with an accent would name another folder.
std::filesystem::path utf8_path(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

std::optional<std::string> app_data_dir(const shell::App& app) {
    auto base = app.user_data_dir();
    if (!base || base->empty()) return std::nullopt;
    return utf8_text(utf8_path(*base) / APP_IDENTIFIER);
}

bool marker_exists(const std::string& dir, const char* name) {
    std::error_code error;
    // symlink_status: a dangling link is still an entry of that name.
    auto status = std::filesystem::symlink_status(utf8_path(dir) / name, error);
    return !error && std::filesystem::exists(status);
}

void create_data_dir(const std::string& dir) {
    std::error_code error;
    std::filesystem::create_directories(utf8_path(dir), error);
}

void write_marker(const std::string& dir, const char* name) {
    std::ofstream out(utf8_path(dir) / name, std::ios::binary | std::ios::trunc);
    out << '1';
}

void delete_marker(const std::string& dir, const char* name) {
    const auto path = utf8_path(dir) / name;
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
