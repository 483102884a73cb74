// The autostart entry read back the way GLib's desktop-file launcher reads
// it: the key file's string value, field codes expanded ("%%" is "%"), then
// the command line split by shell quoting rules. Whatever the program's path
// holds, the session must start exactly that file with "--minimized".
#include <gtest/gtest.h>
#include <glib.h>

#include <string>
#include <vector>

#include "shell/desktop_entry.h"

namespace velna::shell {
namespace {

std::vector<std::string> launched_argv(const std::string& entry_text) {
    g_autoptr(GKeyFile) file = g_key_file_new();
    g_autoptr(GError) error = nullptr;
    if (!g_key_file_load_from_data(file, entry_text.data(), entry_text.size(), G_KEY_FILE_NONE, &error)) {
        ADD_FAILURE() << "not a key file: " << error->message;
        return {};
    }
    g_autofree gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", &error);
    if (!exec) {
        ADD_FAILURE() << "no Exec: " << error->message;
        return {};
    }
    std::string expanded;
    for (const char* p = exec; *p; ++p) {
        if (*p == '%') {
            ++p;
            if (*p == '%') expanded += '%';
            else if (*p == 0) break;
            // Any other field code would be replaced by a launcher; the
            // entry must not hold one.
            else ADD_FAILURE() << "field code %" << *p << " in " << exec;
            continue;
        }
        expanded += *p;
    }
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(expanded.c_str(), nullptr, &argv, &error)) {
        ADD_FAILURE() << "Exec does not parse: " << error->message << " in " << exec;
        return {};
    }
    std::vector<std::string> out;
    for (gchar** a = argv; *a; ++a) out.emplace_back(*a);
    g_strfreev(argv);
    return out;
}

class AutostartExecRoundTrip : public ::testing::TestWithParam<std::string> {};

TEST_P(AutostartExecRoundTrip, StartsThatProgramWithMinimized) {
    auto entry = autostart_desktop_entry("VELNA Chat", GetParam(), {"--minimized"});
    ASSERT_TRUE(entry.ok()) << entry.error().message;
    EXPECT_EQ(launched_argv(entry.value()), (std::vector<std::string>{GetParam(), "--minimized"}));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, AutostartExecRoundTrip,
    ::testing::Values("/usr/bin/velna-chat", "/opt/Velna Chat/velna-chat", "/home/zoé/bin/velna chat",
                      R"(/opt/a"b/velna)", "/opt/a'b/velna", R"(/opt/a\b/velna)", R"(/opt/a\\"\b/velna)",
                      "/opt/$HOME/`id`/velna", "/opt/a;b&c|d<e>f/velna", "/opt/*?#~()/velna",
                      "/opt/100%/velna", "/opt/%U %f/velna", "/opt/a\tb\nc\rd/velna", "/opt/a\rb/velna", "/opt/=[]{}/velna"));

}  // namespace
}  // namespace velna::shell
