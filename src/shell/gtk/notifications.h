// The notification service on Linux: the pages' own Notification interface
// (`new Notification(...)`, `Notification.requestPermission()`), shown by
// WebKit as desktop notifications over org.freedesktop.Notifications.
//
// Who may notify follows the grants: the origins that some grant entry
// gives "notification.show" are granted the permission in every web
// process, before any page loads; every other origin is denied, without
// asking the user. A notification from a window whose label the grants do
// not allow (a task window on the same server) is dropped. Without the
// service, no origin may notify.
#pragma once

#include <webkit2/webkit2.h>

namespace velna::shell::gtk {

class GtkShellApp;
class GtkShellWindow;

// Sets the permissions of every web process of `context`. User-interface
// thread, before the first web view.
void install_notification_permissions(GtkShellApp& app, WebKitWebContext* context);

// Filters the notifications and permission requests of one window's view.
// User-interface thread, before the first page load.
void install_notification_filter(GtkShellApp& app, GtkShellWindow& window);

}  // namespace velna::shell::gtk
