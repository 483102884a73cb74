/*
 * Shows desktop notifications over D-Bus in two asynchronous steps. show opens the session bus on
 * first use through with_connection, asks the server for GetCapabilities, builds the request with
 * notify::build_request, sends Notify, and hands the server's id to the caller's callback. A
 * heap-held Pending record carries the content and the callback from one step to the next. Its
 * weak pointer to alive_ lets answers that arrive after the client is destroyed be dropped without
 * touching it. ActionInvoked and NotificationClosed are subscribed once, together with the
 * connection, and passed to the handlers given at construction.
 */
#include "shell/gtk/desktop_notifications.h"

#include <memory>
#include <utility>
#include <vector>

namespace velna::shell::gtk {

namespace {
constexpr const char* BUS_NAME = "org.freedesktop.Notifications";
constexpr const char* OBJECT_PATH = "/org/freedesktop/Notifications";
constexpr const char* INTERFACE = "org.freedesktop.Notifications";
// Long enough for a server the bus has to start, short enough that a page
// hears of a stuck one.
constexpr int CALL_TIMEOUT_MS = 5000;

// Turns a failed call's GError into the text the caller's callback receives: a missing server and
// a stuck one get their own wording, and any other error carries GLib's message.
std::string error_text(const GError* error) {
    if (!error) return "no answer";
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
        return "no notification server on the desktop";
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY))
        return "the notification server does not answer";
    return std::string("the notification server failed: ") + error->message;
}

// Packs Notify's arguments in the method's order: app name, id to replace (0 for a new one), icon,
// summary, body, actions, hints and expiry. g_variant_new consumes the builders, and the call
// takes over the floating result.
GVariant* notify_parameters(const std::string& app_name, uint32_t replaces, const notify::NotifyRequest& request) {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    for (const auto& text : request.actions) g_variant_builder_add(&actions, "s", text.c_str());
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // Urgency is always sent; category and desktop-entry are sent only when non-empty.
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(request.urgency));
    if (!request.category.empty())
        g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string(request.category.c_str()));
    if (!request.desktop_entry.empty())
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(request.desktop_entry.c_str()));
    // -1: the server's own display time.
    return g_variant_new("(susssasa{sv}i)", app_name.c_str(), replaces, request.icon.c_str(),
                         request.summary.c_str(), request.body.c_str(), &actions, &hints, -1);
}
// One show in progress: what to send once the capabilities are known.
struct Pending {
    std::weak_ptr<bool> alive;
    std::string app_name;
    notify::NotificationContent content;
    std::optional<notify::Channel> channel;
    std::string desktop_entry;
    uint32_t replaces;
    DesktopNotifications::Shown done;
    GDBusConnection* connection;  // held by the owner while alive
    // The step that takes the server's answer.
    void (*next)(std::unique_ptr<Pending>, GVariant* reply, const GError* error) = nullptr;
};

// Calls `method` and hands the answer to `next`, unless the client has
// gone meanwhile.
void call_server(std::unique_ptr<Pending> pending, const char* method, GVariant* parameters,
                 const GVariantType* reply_type, void (*next)(std::unique_ptr<Pending>, GVariant*, const GError*)) {
    // Stored in the record rather than captured, because the callback given to GLib must be a
    // plain function without captures; it reads the step back from the record.
    pending->next = next;
    GDBusConnection* bus = pending->connection;
    g_dbus_connection_call(
        bus, BUS_NAME, OBJECT_PATH, INTERFACE, method, parameters, reply_type, G_DBUS_CALL_FLAGS_NONE,
        CALL_TIMEOUT_MS, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes back the ownership released below, so the record is freed however this step
            // ends, including when the client is gone and done is never called.
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            g_autoptr(GError) error = nullptr;
            g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (pending->alive.expired()) return;
            auto next = pending->next;
            next(std::move(pending), reply, error);
        },
        pending.release());
}

// A reply carries the server's id, which the caller keeps to replace, close or match signals for
// this notification.
void on_shown(std::unique_ptr<Pending> pending, GVariant* reply, const GError* error) {
    if (!reply) return pending->done(Error{error_text(error)});
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    pending->done(id);
}

// An UnknownMethod error counts as an empty capability list, so build_request works from no
// capabilities and the notification is still sent.
void on_capabilities(std::unique_ptr<Pending> pending, GVariant* reply, const GError* error) {
    std::vector<std::string> names;
    if (reply) {
        g_autofree const gchar** caps = nullptr;
        // The strings point into reply and live only as long as it does, so they are copied into
        // names; g_autofree frees only the array.
        g_variant_get(reply, "(^a&s)", &caps);
        for (auto** cap = caps; cap && *cap; ++cap) names.emplace_back(*cap);
    } else if (!g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
        // A server that does not know the method can still show; one that
        // is absent or stuck cannot.
        return pending->done(Error{error_text(error)});
    }
    const auto request = notify::build_request(pending->content, notify::read_capabilities(names), pending->channel,
                                               pending->desktop_entry);
    GVariant* parameters = notify_parameters(pending->app_name, pending->replaces, request);
    call_server(std::move(pending), "Notify", parameters, G_VARIANT_TYPE("(u)"), on_shown);
}
}  // namespace

DesktopNotifications::DesktopNotifications(std::string app_name, ActionHandler on_action, ClosedHandler on_closed)
    : app_name_(std::move(app_name)), on_action_(std::move(on_action)), on_closed_(std::move(on_closed)) {}

// Removes both subscriptions because they pass this as user data; answers still pending hold a
// weak pointer that expires with alive_.
DesktopNotifications::~DesktopNotifications() {
    *alive_ = false;
    if (connection_) {
        if (action_subscription_) g_dbus_connection_signal_unsubscribe(connection_.get(), action_subscription_);
        if (closed_subscription_) g_dbus_connection_signal_unsubscribe(connection_.get(), closed_subscription_);
    }
}

void DesktopNotifications::with_connection(std::function<void(GDBusConnection*, const char* error)> next) {
    // Opened on the first show and reused after that. A failure leaves connection_ empty, so the
    // next show tries again.
    if (connection_) return next(connection_.get(), nullptr);
    g_autoptr(GError) error = nullptr;
    // The session bus connection GLib shares in the process; it is set up
    // once and kept.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        const std::string text = std::string("no session bus: ") + (error ? error->message : "");
        return next(nullptr, text.c_str());
    }
    connection_ = GObjectPtr<GDBusConnection>(bus);
    // Matched by the bus on the server's name, so only the server's own
    // signals arrive.
    action_subscription_ = g_dbus_connection_signal_subscribe(bus, BUS_NAME, INTERFACE, "ActionInvoked", OBJECT_PATH,
                                                              nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
    closed_subscription_ = g_dbus_connection_signal_subscribe(bus, BUS_NAME, INTERFACE, "NotificationClosed",
                                                              OBJECT_PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal,
                                                              this, nullptr);
    next(bus, nullptr);
}

// Each signal's type is checked before it is read, so one with other arguments is ignored rather
// than unpacked with the wrong format.
void DesktopNotifications::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                                     GVariant* parameters, gpointer self) {
    auto* client = static_cast<DesktopNotifications*>(self);
    if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        guint32 id = 0;
        const gchar* key = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &key);
        client->on_action_(id, key ? key : "");
    } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 id = 0, reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        client->on_closed_(id, reason);
    }
}

void DesktopNotifications::show(notify::NotificationContent content, std::optional<notify::Channel> channel,
                                std::string desktop_entry, uint32_t replaces, Shown done) {
    // with_connection calls this before it returns, so capturing by reference is enough to move
    // content, channel and done into the record.
    with_connection([&](GDBusConnection* bus, const char* error) {
        if (!bus) return done(Error{error});
        auto pending = std::make_unique<Pending>(Pending{alive_, app_name_, std::move(content), std::move(channel),
                                                         std::move(desktop_entry), replaces, std::move(done), bus});
        // The capabilities are asked each time: the server may have been
        // replaced by another since the last notification.
        call_server(std::move(pending), "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), on_capabilities);
    });
}

// Without a connection nothing was shown through this client, so it returns. Otherwise no reply is
// awaited and a failure goes unreported.
void DesktopNotifications::close(uint32_t server_id) {
    if (!connection_) return;
    g_dbus_connection_call(connection_.get(), BUS_NAME, OBJECT_PATH, INTERFACE, "CloseNotification",
                           g_variant_new("(u)", server_id), nullptr, G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr,
                           nullptr, nullptr);
}

}  // namespace velna::shell::gtk
