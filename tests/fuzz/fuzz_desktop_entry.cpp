// The autostart entry, written and read back as the desktop reads it
// (GLib's key file, then the Exec key's quoting and field codes): a name
// and arguments that can be written come back unchanged. The input is the
// name, then the arguments, separated by NUL bytes.
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "shell/desktop_entry.h"

namespace {
std::string unescape_percent(std::string_view arg) {
    std::string out;
    for (std::size_t i = 0; i < arg.size(); ++i) {
        if (arg[i] == '%' && i + 1 < arg.size() && arg[i + 1] == '%') ++i;
        out += arg[i];
    }
    return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> parts;
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            parts.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    parts.push_back(current);
    const std::string name = parts[0];
    const std::vector<std::string> args(parts.begin() + 1, parts.end());
    const std::string program = "/usr/bin/velna-chat";
    auto entry = velna::shell::autostart_desktop_entry(name, program, args);
    if (!entry) return 0;

    g_autoptr(GKeyFile) file = g_key_file_new();
    if (!g_key_file_load_from_data(file, entry.value().data(), entry.value().size(), G_KEY_FILE_NONE, nullptr))
        std::abort();
    g_autofree gchar* read_name = g_key_file_get_string(file, "Desktop Entry", "Name", nullptr);
    if (!read_name || name != read_name) std::abort();
    g_autofree gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    if (!exec) std::abort();
    gint argc = 0;
    g_auto(GStrv) argv = nullptr;
    if (!g_shell_parse_argv(exec, &argc, &argv, nullptr)) std::abort();
    std::vector<std::string> want{program};
    want.insert(want.end(), args.begin(), args.end());
    if (static_cast<size_t>(argc) != want.size()) std::abort();
    for (gint i = 0; i < argc; ++i)
        if (unescape_percent(argv[i]) != want[static_cast<size_t>(i)]) std::abort();
    return 0;
}
