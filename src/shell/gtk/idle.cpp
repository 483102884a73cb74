#include "shell/gtk/idle.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <gio/gio.h>

namespace velna::shell::gtk {

namespace {

enum class Outcome { Answered, Absent, Failed };

struct Answer {
    Outcome outcome;
    uint64_t idle_ms;
    std::string error;
};

Answer absent() { return {Outcome::Absent, 0, {}}; }

// Errors by which a bus tells that nobody offers the call, as opposed to a
// service that is there and failed.
bool means_absent(const GError* error) {
    if (error->domain != G_DBUS_ERROR) return false;
    switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_UNKNOWN_METHOD:
        case G_DBUS_ERROR_UNKNOWN_OBJECT:
        case G_DBUS_ERROR_UNKNOWN_INTERFACE:
        case G_DBUS_ERROR_NOT_SUPPORTED:
            return true;
        default:
            return false;
    }
}

struct BusSource {
    const char* name;
    const char* bus_name;
    const char* path;
    const char* interface;
    const char* method;
    const char* reply_type;  // one unsigned integer, 64 or 32 bits
};

constexpr BusSource MUTTER{"mutter", "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                           "org.gnome.Mutter.IdleMonitor", "GetIdletime", "(t)"};
constexpr BusSource SCREENSAVER{"screensaver", "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                "org.freedesktop.ScreenSaver", "GetSessionIdleTime", "(u)"};
constexpr const char* KDE_SCREENSAVER_NAME = "org.kde.screensaver";

Answer ask_bus(GDBusConnection* bus, const BusSource& source) {
    if (bus == nullptr) return absent();
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, source.bus_name, source.path, source.interface, source.method, nullptr,
        G_VARIANT_TYPE(source.reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START, IDLE_QUERY_TIMEOUT_MS, nullptr, &error);
    if (!reply) {
        if (means_absent(error)) return absent();
        return {Outcome::Failed, 0, std::string(source.name) + ": " + error->message};
    }
    uint64_t idle_ms = 0;
    if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(t)"))) {
        guint64 value = 0;
        g_variant_get(reply, "(t)", &value);
        idle_ms = value;
    } else {
        guint32 value = 0;
        g_variant_get(reply, "(u)", &value);
        idle_ms = value;
    }
    return {Outcome::Answered, idle_ms, {}};
}

// The unique name that owns `name` on the bus, or "" when nobody does.
std::string owner_of(GDBusConnection* bus, const char* name) {
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, IDLE_QUERY_TIMEOUT_MS, nullptr,
        nullptr);
    if (!reply) return {};
    const gchar* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    return owner ? owner : "";
}

// Whether the owner of org.freedesktop.ScreenSaver is one whose
// GetSessionIdleTime answers in milliseconds: KDE's screen locker, which
// also owns org.kde.screensaver. The name does not fix the unit: daemons of
// the GNOME screensaver lineage answer in seconds, others not at all.
bool screensaver_unit_known(GDBusConnection* bus) {
    const std::string owner = owner_of(bus, SCREENSAVER.bus_name);
    return !owner.empty() && owner == owner_of(bus, KDE_SCREENSAVER_NAME);
}

}  // namespace

DesktopIdle::DesktopIdle(std::string x_display) : x_display_name_(std::move(x_display)) {}

DesktopIdle::~DesktopIdle() {
    if (x_display_) XCloseDisplay(x_display_);
}

Result<IdleReading> DesktopIdle::sample() {
    std::lock_guard lock(mutex_);

    // The shared session connection; without a session bus, both bus
    // sources are simply not there.
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    for (const BusSource* source : {&MUTTER, &SCREENSAVER}) {
        // A screen saver whose unit is not known is passed over: read as
        // milliseconds, a daemon's seconds would never reach the threshold,
        // and the X server, asked next, answers in milliseconds.
        if (source == &SCREENSAVER && (bus == nullptr || !screensaver_unit_known(bus))) continue;
        Answer answer = ask_bus(bus, *source);
        if (answer.outcome == Outcome::Answered) return IdleReading{source->name, answer.idle_ms};
        if (answer.outcome == Outcome::Failed) return Error{answer.error};
    }

    if (!x_display_) {
        x_display_ = XOpenDisplay(x_display_name_.empty() ? nullptr : x_display_name_.c_str());
        if (!x_display_) return Error{"no idle source: cannot open the X display"};
    }
    int event_base = 0;
    int error_base = 0;
    if (!XScreenSaverQueryExtension(x_display_, &event_base, &error_base))
        return Error{"no idle source: the X server has no screen-saver extension"};
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) return Error{"x11: out of memory"};
    const Status status = XScreenSaverQueryInfo(x_display_, DefaultRootWindow(x_display_), info);
    const uint64_t idle_ms = info->idle;
    XFree(info);
    if (!status) return Error{"x11: the screen-saver query failed"};
    return IdleReading{"x11", idle_ms};
}

}  // namespace velna::shell::gtk
