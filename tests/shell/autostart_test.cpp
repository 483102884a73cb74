// The XDG autostart entry as the desktops' own tools leave it: an entry that
// a tool has switched off must read as off.
#include "shell/gtk/autostart.h"

#include <gtest/gtest.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <cstdlib>
#include <string>

namespace velna::shell::gtk {
namespace {

class XdgAutostartEntry : public ::testing::Test {
protected:
    void SetUp() override {
        g_autoptr(GError) error = nullptr;
        g_autofree gchar* dir = g_dir_make_tmp("velna-autostart-XXXXXX", &error);
        ASSERT_NE(dir, nullptr) << error->message;
        config_home_ = dir;
        const char* old = std::getenv("XDG_CONFIG_HOME");
        if (old) saved_ = old;
        had_ = old != nullptr;
        ASSERT_EQ(setenv("XDG_CONFIG_HOME", config_home_.c_str(), 1), 0);
        entry_ = config_home_ + "/autostart/com.velna.test.desktop";
    }
    void TearDown() override {
        if (had_) setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
        else unsetenv("XDG_CONFIG_HOME");
        g_unlink(entry_.c_str());
        g_rmdir((config_home_ + "/autostart").c_str());
        g_rmdir(config_home_.c_str());
    }

    // The entry as written by the program, with `extra` lines added the way
    // a desktop's tool adds its key to the group.
    void write_entry_with(const std::string& extra) {
        XdgAutostart service("com.velna.test", "VELNA Chat", {"--minimized"});
        ASSERT_TRUE(service.enable());
        g_autofree gchar* text = nullptr;
        ASSERT_TRUE(g_file_get_contents(entry_.c_str(), &text, nullptr, nullptr));
        const std::string changed = std::string(text) + extra;
        ASSERT_TRUE(g_file_set_contents(entry_.c_str(), changed.c_str(), -1, nullptr));
    }

    std::string config_home_;
    std::string entry_;
    std::string saved_;
    bool had_ = false;
};

TEST_F(XdgAutostartEntry, SwitchedOffByADesktopToolReadsAsOff) {
    struct Case {
        const char* extra;
        bool in_effect;
    };
    for (const Case& c : {Case{"", true}, Case{"Hidden=true\n", false}, Case{"Hidden=false\n", true},
                          // GNOME's "Startup Applications" switch; the session
                          // starts nothing whose entry says false.
                          Case{"X-GNOME-Autostart-enabled=false\n", false},
                          Case{"X-GNOME-Autostart-enabled=true\n", true},
                          Case{"X-GNOME-Autostart-enabled=not-a-boolean\n", true}}) {
        write_entry_with(c.extra);
        XdgAutostart service("com.velna.test", "VELNA Chat", {"--minimized"});
        auto enabled = service.is_enabled();
        ASSERT_TRUE(enabled) << c.extra << enabled.error().message;
        EXPECT_EQ(enabled.value(), c.in_effect) << c.extra;
    }
}

TEST_F(XdgAutostartEntry, EnableSwitchesAnEntryTheDesktopSwitchedOffBackOn) {
    write_entry_with("X-GNOME-Autostart-enabled=false\n");
    XdgAutostart service("com.velna.test", "VELNA Chat", {"--minimized"});
    ASSERT_TRUE(service.enable());
    auto enabled = service.is_enabled();
    ASSERT_TRUE(enabled);
    EXPECT_TRUE(enabled.value());
    // The tools show the switch from this key, and a missing one as on; the
    // entry says it plainly.
    g_autoptr(GKeyFile) file = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(file, entry_.c_str(), G_KEY_FILE_NONE, nullptr));
    g_autoptr(GError) error = nullptr;
    EXPECT_TRUE(g_key_file_get_boolean(file, "Desktop Entry", "X-GNOME-Autostart-enabled", &error));
    EXPECT_EQ(error, nullptr);
}

}  // namespace
}  // namespace velna::shell::gtk
