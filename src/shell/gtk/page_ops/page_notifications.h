// What the pages' notification operations keep for the run: channels and
// action types (the page registers them again each run), the notifications
// scheduled and not yet shown, and those shown and not yet closed, tracked
// from the server's NotificationClosed. User-interface thread only.
#pragma once

#include <glib.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "shell/gtk/desktop_notifications.h"
#include "shell/page/notification_model.h"

namespace velna::shell::gtk {

class GtkShellApp;

struct PageNotification {
    int64_t id = 0;
    notify::NotificationContent content;
    std::string tag;
    std::string channel;         // a channel id, or empty
    int64_t at_ms = 0;           // scheduled time (ms since the epoch), pending ones only
    uint32_t server_id = 0;      // active ones only
    guint timer = 0;             // pending ones only
};

class PageNotifications {
public:
    explicit PageNotifications(GtkShellApp& app);
    ~PageNotifications();

    std::map<std::string, notify::Channel> channels;
    std::map<std::string, notify::ActionType> action_types;
    std::map<int64_t, PageNotification> pending;
    std::map<int64_t, PageNotification> active;

    int64_t next_id();
    DesktopNotifications& server() { return server_; }
    GtkShellApp& app() { return app_; }

    // Shows now; `done` hears the page's id or the server's error.
    void show(PageNotification notification, std::function<void(Result<int64_t>)> done);
    // Shows at its time; its outcome then reaches nobody.
    void schedule(PageNotification notification, int64_t delay_ms);
    void cancel(int64_t id);
    void remove_active(int64_t id);

private:
    void on_action(uint32_t server_id, const std::string& action);
    void on_closed(uint32_t server_id, uint32_t reason);
    std::optional<int64_t> page_id_of(uint32_t server_id) const;

    GtkShellApp& app_;
    DesktopNotifications server_;
    int64_t last_id_ = 0;
};

}  // namespace velna::shell::gtk
