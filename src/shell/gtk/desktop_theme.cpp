/*
 * Tracks whether the desktop prefers a dark or a light look and reports each change as "dark" or
 * "light". The portal's color-scheme decides when it is 1 or 2; otherwise GTK's prefer-dark flag
 * and theme name decide. The constructor takes the GTK answer at once, then asks the portal
 * asynchronously and subscribes to its SettingChanged signal. Every source goes through changed(),
 * which calls on_change only when the answer differs from the last one.
 */
#include "shell/gtk/desktop_theme.h"

#include <memory>

namespace velna::shell::gtk {

namespace {
constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SETTINGS_INTERFACE = "org.freedesktop.portal.Settings";
constexpr const char* APPEARANCE = "org.freedesktop.appearance";
constexpr const char* COLOR_SCHEME = "color-scheme";
constexpr uint32_t PREFER_DARK = 1;
constexpr uint32_t PREFER_LIGHT = 2;

// The portal wraps the value in one or two variants depending on its
// version (Read answers "v" holding "v"; ReadOne and the signal answer "v").
std::optional<uint32_t> read_scheme(GVariant* value) {
    g_autoptr(GVariant) inner = g_variant_ref(value);
    while (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
    }
    if (!inner || !g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) return std::nullopt;
    return g_variant_get_uint32(inner);
}

// A theme named "Adwaita-dark" or "Adwaita:dark" counts as dark even when the prefer-dark flag is
// off.
bool gtk_prefers_dark() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return false;
    gboolean prefer_dark = FALSE;
    g_autofree gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
    if (prefer_dark) return true;
    return theme && (g_str_has_suffix(theme, "-dark") || g_str_has_suffix(theme, "-Dark") ||
                     g_str_has_suffix(theme, ":dark"));
}
}  // namespace

DesktopTheme::DesktopTheme(std::function<void(const std::string&)> on_change) : on_change_(std::move(on_change)) {
    if (GtkSettings* settings = gtk_settings_get_default()) {
        auto notify = G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) { static_cast<DesktopTheme*>(self)->changed(); });
        gtk_theme_handler_ = g_signal_connect(settings, "notify::gtk-theme-name", notify, this);
        gtk_dark_handler_ = g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", notify, this);
    }
    // The first answer comes from GTK alone and is not passed to on_change; a later portal answer
    // reaches it only if it differs.
    last_ = current();

    g_autoptr(GError) error = nullptr;
    bus_ = GObjectPtr<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus_) return;
    // The bus filters on the appearance namespace; the handler still checks both the namespace and
    // the key.
    subscription_ = g_dbus_connection_signal_subscribe(bus_.get(), PORTAL_NAME, SETTINGS_INTERFACE, "SettingChanged",
                                                       PORTAL_PATH, APPEARANCE, G_DBUS_SIGNAL_FLAGS_NONE,
                                                       on_portal_signal, this, nullptr);
    // Asked without starting a portal the bus knows how to start: a desktop
    // that runs one has it running already.
    struct Asked {
        std::weak_ptr<bool> alive;
        DesktopTheme* self;
    };
    g_dbus_connection_call(
        bus_.get(), PORTAL_NAME, PORTAL_PATH, SETTINGS_INTERFACE, "Read", g_variant_new("(ss)", APPEARANCE, COLOR_SCHEME),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
            g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            // A failed or timed-out Read (2 s) is ignored and leaves the GTK answer in place; a
            // destroyed DesktopTheme is not touched.
            if (asked->alive.expired() || !reply) return;
            g_autoptr(GVariant) value = g_variant_get_child_value(reply, 0);
            asked->self->portal_answered(read_scheme(value));
        },
        new Asked{alive_, this});
}

DesktopTheme::~DesktopTheme() {
    *alive_ = false;
    if (bus_ && subscription_) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
    if (GtkSettings* settings = gtk_settings_get_default()) {
        if (gtk_theme_handler_) g_signal_handler_disconnect(settings, gtk_theme_handler_);
        if (gtk_dark_handler_) g_signal_handler_disconnect(settings, gtk_dark_handler_);
    }
}

std::string DesktopTheme::current() const {
    // A portal value of 0, any other number or none falls through to GTK: 0 with a GTK theme
    // "Adwaita-dark" gives "dark".
    if (portal_scheme_ == PREFER_DARK) return "dark";
    if (portal_scheme_ == PREFER_LIGHT) return "light";
    return gtk_prefers_dark() ? "dark" : "light";
}

void DesktopTheme::portal_answered(std::optional<uint32_t> scheme) {
    // Stored even when empty, so an unreadable setting hands the decision back to GTK.
    portal_scheme_ = scheme;
    changed();
}

void DesktopTheme::changed() {
    const std::string now = current();
    if (now == last_) return;
    last_ = now;
    if (on_change_) on_change_(now);
}

void DesktopTheme::on_portal_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                    GVariant* parameters, gpointer self) {
    // Signals of another shape, or for another key in the namespace, are ignored.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    g_autoptr(GVariant) value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
    if (g_strcmp0(space, APPEARANCE) != 0 || g_strcmp0(key, COLOR_SCHEME) != 0) return;
    static_cast<DesktopTheme*>(self)->portal_answered(read_scheme(value));
}

}  // namespace velna::shell::gtk
