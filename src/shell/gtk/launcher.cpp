// The unread count on the application's launcher entry: the
// com.canonical.Unity.LauncherEntry Update signal, which the docks and task
// managers of several desktops (KDE Plasma, Ubuntu's dock, Plank...) show on
// the entry of the desktop file it names.
#include "shell/gtk/gtk_tray.h"
#include "shell/tray_payloads.h"

namespace velna::shell::gtk {

namespace tp = tray_protocol;

void send_launcher_count(GDBusConnection* connection, const std::string& identifier, uint32_t count) {
    const tp::LauncherUpdate update = tp::launcher_update(identifier, count);
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(update.count));
    g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(update.count_visible));
    g_dbus_connection_emit_signal(connection, nullptr, tp::launcher_object_path(identifier).c_str(),
                                  tp::LAUNCHER_INTERFACE, tp::LAUNCHER_SIGNAL,
                                  g_variant_new("(sa{sv})", update.app_uri.c_str(), &properties), nullptr);
}

}  // namespace velna::shell::gtk
