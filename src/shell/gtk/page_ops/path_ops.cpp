// Path operations: the well-known folders, as GLib resolves them from HOME
// and the XDG variables (and the user's user-dirs.dirs), and the pure path
// text functions. Nothing here creates, reads or lists a folder.
#include <glib.h>

#include <array>
#include <utility>

#include "shell/gtk/gtk_app.h"
#include "shell/gtk/page_ops/page_ops.h"
#include "shell/page/path_text.h"

namespace velna::shell::gtk {

namespace {

// Each path argument is limited to 16 KiB and each list to 256 paths.
constexpr std::size_t MAX_PATH_BYTES = 16 * 1024;
constexpr std::size_t MAX_PATH_PARTS = 256;

// These names are looked up first; the other names of resolve_directory go to the checks that
// follow.
const std::pair<std::string_view, GUserDirectory> USER_FOLDERS[] = {
    {"desktop", G_USER_DIRECTORY_DESKTOP},   {"documents", G_USER_DIRECTORY_DOCUMENTS},
    {"downloads", G_USER_DIRECTORY_DOWNLOAD}, {"pictures", G_USER_DIRECTORY_PICTURES},
    {"music", G_USER_DIRECTORY_MUSIC},       {"videos", G_USER_DIRECTORY_VIDEOS},
};

std::string app_folder(const char* base, const PageCall& call, const char* below = nullptr) {
    // `below` being null ends g_build_filename's list early, giving base/identifier; with "logs"
    // the result is base/identifier/logs.
    g_autofree gchar* path = g_build_filename(base, call.app.config().identifier.c_str(), below, nullptr);
    // The path is copied into the returned string before g_autofree frees the GLib buffer.
    return path;
}

PageAnswer resolve_directory(const PageCall& call) {
    ArgReader in = call.reader();
    // An empty default together with the "is required" check below means a missing argument fails
    // instead of falling through.
    const std::string name =
        in.choice("directory",
                  {"home", "desktop", "documents", "downloads", "pictures", "music", "videos", "config", "data",
                   "cache", "state", "runtime", "temp", "appConfig", "appData", "appCache", "appLog"},
                  "");
    if (!in.has("directory")) in.fail("directory", "is required");
    if (!in.ok()) return in.error();

    for (const auto& [folder_name, folder] : USER_FOLDERS) {
        if (name != folder_name) continue;
        // Unset in user-dirs.dirs, or set to the home folder itself (how
        // xdg-user-dirs says "no such folder"): not a folder of its own.
        const gchar* path = g_get_user_special_dir(folder);
        // For example, a downloads folder set to HOME gives "the downloads folder is not set".
        if (!path || g_strcmp0(path, g_get_home_dir()) == 0) return call.error("the " + name + " folder is not set");
        return nlohmann::json(path);
    }
    if (name == "home") return nlohmann::json(g_get_home_dir());
    if (name == "config") return nlohmann::json(g_get_user_config_dir());
    if (name == "data") return nlohmann::json(g_get_user_data_dir());
    if (name == "cache") return nlohmann::json(g_get_user_cache_dir());
    if (name == "state") return nlohmann::json(g_get_user_state_dir());
    if (name == "temp") return nlohmann::json(g_get_tmp_dir());
    if (name == "runtime") {
        // GLib answers the cache folder when XDG_RUNTIME_DIR is unset; that
        // folder has none of the runtime folder's promises.
        if (!g_getenv("XDG_RUNTIME_DIR")) return call.error("the runtime folder is not set");
        return nlohmann::json(g_get_user_runtime_dir());
    }
    if (name == "appConfig") return nlohmann::json(app_folder(g_get_user_config_dir(), call));
    if (name == "appData") return nlohmann::json(app_folder(g_get_user_data_dir(), call));
    if (name == "appCache") return nlohmann::json(app_folder(g_get_user_cache_dir(), call));
    // Only appLog can reach this line: the state folder, then the identifier, then "logs".
    return nlohmann::json(app_folder(g_get_user_state_dir(), call, "logs"));
}

std::vector<std::string> read_parts(ArgReader& in) {
    if (!in.has("paths")) in.fail("paths", "is required");
    // Both resolve and join require a non-empty argument named "paths"; each entry is text within
    // the caps.
    return in.text_list("paths", MAX_PATH_PARTS, MAX_PATH_BYTES);
}

PageAnswer resolve(const PageCall& call) {
    ArgReader in = call.reader();
    auto parts = read_parts(in);
    if (!in.ok()) return in.error();
    g_autofree gchar* cwd = g_get_current_dir();
    // Relative parts are resolved against the shell process's working directory, not against
    // anything the page knows.
    return nlohmann::json(path_text::resolve(cwd, parts));
}

PageAnswer join(const PageCall& call) {
    ArgReader in = call.reader();
    auto parts = read_parts(in);
    if (!in.ok()) return in.error();
    return nlohmann::json(path_text::join(parts));
}

// Wraps any string-to-string path function as an operation taking a single "path" argument.
template <std::string (*Function)(std::string_view)>
PageAnswer on_one_path(const PageCall& call) {
    ArgReader in = call.reader();
    const std::string path = in.text("path", MAX_PATH_BYTES);
    if (!in.ok()) return in.error();
    return nlohmann::json(Function(path));
}

// These thin wrappers give plain functions of exactly the signature the template parameter needs.
std::string dirname(std::string_view path) { return path_text::dirname(path); }
std::string extname(std::string_view path) { return path_text::extname(path); }
std::string normalize(std::string_view path) { return path_text::normalize(path); }

PageAnswer basename(const PageCall& call) {
    ArgReader in = call.reader();
    const std::string path = in.text("path", MAX_PATH_BYTES);
    // "ext" is optional; basename receives it as the suffix, and an empty string when the page
    // gave none.
    const std::string suffix = in.text_or("ext", "", MAX_PATH_BYTES);
    if (!in.ok()) return in.error();
    return nlohmann::json(path_text::basename(path, suffix));
}

PageAnswer is_absolute(const PageCall& call) {
    ArgReader in = call.reader();
    const std::string path = in.text("path", MAX_PATH_BYTES);
    if (!in.ok()) return in.error();
    return nlohmann::json(path_text::is_absolute(path));
}

// Every entry answers at once; none of them touches the file system.
constexpr PageOperation OPERATIONS[] = {
    {"path.resolveDirectory", resolve_directory},
    {"path.resolve", resolve},
    {"path.normalize", on_one_path<normalize>},
    {"path.join", join},
    {"path.dirname", on_one_path<dirname>},
    {"path.extname", on_one_path<extname>},
    {"path.basename", basename},
    {"path.isAbsolute", is_absolute},
};

}  // namespace

std::span<const PageOperation> path_operations() { return OPERATIONS; }

}  // namespace velna::shell::gtk
