#include "shell/gtk/notifications.h"

#include "shell/gtk/gtk_app.h"
#include "shell/gtk/gtk_window.h"
#include "shell/page/grants.h"

namespace velna::shell::gtk {

namespace {
constexpr const char* SHOW_OPERATION = "notification.show";
constexpr const char* REQUEST_OPERATION = "notification.requestPermission";

void on_initialize_permissions(WebKitWebContext* context, gpointer data) {
    auto& app = *static_cast<GtkShellApp*>(data);
    GList* allowed = nullptr;
    const auto origins =
        app.has_notifications() ? granted_origins(app.config().grants, SHOW_OPERATION) : std::vector<std::string>{};
    for (const auto& origin : origins) {
        if (WebKitSecurityOrigin* security = webkit_security_origin_new_for_uri(origin.c_str()))
            allowed = g_list_append(allowed, security);
    }
    webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
    g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
    if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
    // Answered at once, never with a prompt: what the grants say for the
    // document in the window. WebKit asks even for an origin that holds the
    // permission already, and refuses a cross-origin frame by itself.
    auto* window = static_cast<GtkShellWindow*>(data);
    auto& app = *static_cast<GtkShellApp*>(g_object_get_data(G_OBJECT(window->web_view()), "velna-app"));
    if (app.has_notifications() &&
        is_permitted(app.config().grants, REQUEST_OPERATION, window->label(), window->page_uri()))
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data) {
    auto* window = static_cast<GtkShellWindow*>(data);
    auto& app = *static_cast<GtkShellApp*>(g_object_get_data(G_OBJECT(window->web_view()), "velna-app"));
    if (app.has_notifications() &&
        is_permitted(app.config().grants, SHOW_OPERATION, window->label(), window->page_uri()))
        return FALSE;  // WebKit's own handler shows it on the desktop
    // Tells the page its notification is gone, as a dismissal would.
    webkit_notification_close(notification);
    return TRUE;
}
}  // namespace

void install_notification_permissions(GtkShellApp& app, WebKitWebContext* context) {
    g_signal_connect(context, "initialize-notification-permissions", G_CALLBACK(on_initialize_permissions),
                     &app);
}

void install_notification_filter(GtkShellApp&, GtkShellWindow& window) {
    WebKitWebView* view = window.web_view();
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), &window);
    g_signal_connect(view, "show-notification", G_CALLBACK(on_show_notification), &window);
}

}  // namespace velna::shell::gtk
