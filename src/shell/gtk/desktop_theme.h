// The desktop's light or dark preference. First the freedesktop appearance
// setting "color-scheme" of the settings portal (org.freedesktop.portal.
// Settings on org.freedesktop.portal.Desktop), which GNOME, KDE and others
// serve: 1 asks for dark, 2 for light, 0 says nothing. Where no portal
// answers or the setting says nothing, GTK's own: the prefer-dark setting,
// or a theme whose name ends in "-dark". Watched for changes; created and
// read on the user-interface thread.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/gtk/glib_ptr.h"

namespace velna::shell::gtk {

class DesktopTheme {
public:
    // `on_change` hears "light" or "dark" each time the answer changes.
    explicit DesktopTheme(std::function<void(const std::string&)> on_change);
    ~DesktopTheme();
    DesktopTheme(const DesktopTheme&) = delete;
    DesktopTheme& operator=(const DesktopTheme&) = delete;

    // "light" or "dark".
    std::string current() const;

private:
    void portal_answered(std::optional<uint32_t> scheme);
    void changed();
    static void on_portal_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* parameters, gpointer self);

    std::function<void(const std::string&)> on_change_;
    std::optional<uint32_t> portal_scheme_;
    std::string last_;
    GObjectPtr<GDBusConnection> bus_;
    guint subscription_ = 0;
    gulong gtk_theme_handler_ = 0;
    gulong gtk_dark_handler_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velna::shell::gtk
