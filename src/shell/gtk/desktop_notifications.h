// A client of the desktop's notification server (org.freedesktop.Notifications
// on the session bus), for the pages' notification operations. Every call is
// asynchronous, with a time-out, so a server that is missing or stuck is an
// error, never a hang. Created, called and called back on the
// user-interface thread.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/gtk/glib_ptr.h"
#include "shell/page/notification_model.h"
#include "shell/result.h"

namespace velna::shell::gtk {

class DesktopNotifications {
public:
    using Shown = std::function<void(Result<uint32_t> server_id)>;
    // A click on an action (DEFAULT_ACTION for the body) of a notification
    // this process showed, and its end, with the server's id.
    using ActionHandler = std::function<void(uint32_t server_id, const std::string& action)>;
    using ClosedHandler = std::function<void(uint32_t server_id, uint32_t reason)>;

    DesktopNotifications(std::string app_name, ActionHandler on_action, ClosedHandler on_closed);
    ~DesktopNotifications();
    DesktopNotifications(const DesktopNotifications&) = delete;
    DesktopNotifications& operator=(const DesktopNotifications&) = delete;

    // Asks the server what it can do, then shows `content` in the form it
    // takes (notify::build_request), replacing `replaces` when not 0.
    void show(notify::NotificationContent content, std::optional<notify::Channel> channel,
              std::string desktop_entry, uint32_t replaces, Shown done);
    void close(uint32_t server_id);

private:
    void with_connection(std::function<void(GDBusConnection*, const char* error)> next);
    static void on_signal(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                          const gchar* signal, GVariant* parameters, gpointer self);

    std::string app_name_;
    ActionHandler on_action_;
    ClosedHandler on_closed_;
    GObjectPtr<GDBusConnection> connection_;
    guint action_subscription_ = 0;
    guint closed_subscription_ = 0;
    // Set to false when this object goes, so that answers still on their
    // way are dropped.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velna::shell::gtk
