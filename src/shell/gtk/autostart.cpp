#include "shell/gtk/autostart.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "shell/desktop_entry.h"

namespace velna::shell::gtk {

namespace {

constexpr const char* DESKTOP_ENTRY_GROUP = "Desktop Entry";
constexpr const char* GNOME_ENABLED_KEY = "X-GNOME-Autostart-enabled";

Result<std::string> entry_path(const std::string& identifier) {
    auto dir = autostart_dir();
    if (!dir) return dir.error();
    return dir.value() + "/" + identifier + ".desktop";
}

// This executable's absolute path. When the file has been replaced since
// the start (an update), the kernel marks the old one deleted; the path
// itself is the one the next start should use.
Result<std::string> executable_path() {
    g_autoptr(GError) error = nullptr;
    g_autofree gchar* target = g_file_read_link("/proc/self/exe", &error);
    if (!target) return Error{std::string("cannot find the executable: ") + error->message};
    std::string path(target);
    constexpr std::string_view deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

}  // namespace

Result<std::string> autostart_dir() {
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    if (config_home && config_home[0] == '/') return std::string(config_home) + "/autostart";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.config/autostart";
    return Error{"no config folder"};
}

XdgAutostart::XdgAutostart(std::string identifier, std::string name, std::vector<std::string> launch_args)
    : identifier_(std::move(identifier)),
      name_(std::move(name)),
      launch_args_(std::move(launch_args)),
      program_(executable_path()) {}

Result<void> XdgAutostart::enable() {
    auto path = entry_path(identifier_);
    if (!path) return path.error();
    if (!program_) return program_.error();
    auto entry = autostart_desktop_entry(name_, program_.value(), launch_args_);
    if (!entry) return entry.error();

    g_autofree gchar* dir = g_path_get_dirname(path.value().c_str());
    if (g_mkdir_with_parents(dir, 0700) != 0)
        return Error{std::string("cannot create the autostart folder: ") + std::strerror(errno)};
    // Written beside the entry and renamed over it, so that the session
    // never reads a half-written entry.
    g_autoptr(GError) error = nullptr;
    if (!g_file_set_contents_full(path.value().c_str(), entry.value().data(),
                                  static_cast<gssize>(entry.value().size()), G_FILE_SET_CONTENTS_CONSISTENT,
                                  0644, &error))
        return Error{std::string("cannot write the autostart entry: ") + error->message};
    return {};
}

Result<void> XdgAutostart::disable() {
    auto path = entry_path(identifier_);
    if (!path) return path.error();
    if (g_unlink(path.value().c_str()) != 0 && errno != ENOENT)
        return Error{std::string("cannot remove the autostart entry: ") + std::strerror(errno)};
    return {};
}

Result<bool> XdgAutostart::is_enabled() {
    auto path = entry_path(identifier_);
    if (!path) return path.error();
    if (!g_file_test(path.value().c_str(), G_FILE_TEST_EXISTS)) return false;

    g_autoptr(GKeyFile) entry = g_key_file_new();
    g_autoptr(GError) error = nullptr;
    if (!g_key_file_load_from_file(entry, path.value().c_str(), G_KEY_FILE_NONE, &error))
        return Error{std::string("cannot read the autostart entry: ") + error->message};
    // A missing or malformed key leaves the entry in effect. GNOME's tools
    // switch an entry off with their own key instead of Hidden, and the
    // session then starts nothing: it counts as off too.
    const bool hidden = g_key_file_get_boolean(entry, DESKTOP_ENTRY_GROUP, "Hidden", nullptr);
    g_autoptr(GError) unreadable = nullptr;
    const bool gnome_enabled =
        g_key_file_get_boolean(entry, DESKTOP_ENTRY_GROUP, GNOME_ENABLED_KEY, &unreadable);
    const bool gnome_disabled = unreadable == nullptr && !gnome_enabled;
    return !hidden && !gnome_disabled;
}

}  // namespace velna::shell::gtk
