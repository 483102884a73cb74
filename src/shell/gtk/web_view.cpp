#include "shell/gtk/web_view.h"

#include <glib/gstdio.h>

#include "shell/gtk/gtk_app.h"
#include "shell/gtk/rendering.h"

namespace velna::shell::gtk {

std::string origin_host(const std::string& origin) {
    g_autoptr(GUri) uri = g_uri_parse(origin.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri || !g_uri_get_host(uri)) return {};
    return g_uri_get_host(uri);
}

WebKitWebContext* create_web_context(const GtkShellApp& app, std::string& error) {
    const std::string& id = app.config().identifier;
    // Cookies and local storage are the user's session with the chat server:
    // they live in the state folder so that a restart keeps the login, apart
    // from the data folder that holds the preference markers.
    g_autofree gchar* data_dir = g_build_filename(g_get_user_state_dir(), id.c_str(), "web", nullptr);
    g_autofree gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), id.c_str(), "web", nullptr);
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);

    g_mkdir_with_parents(data_dir, 0700);
    g_autofree gchar* cookies = g_build_filename(data_dir, "cookies.sqlite", nullptr);
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context), cookies,
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

    // No view may ask for anything beyond its page: no plug-ins, no spell
    // checker, one shared cache.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);

    const std::string& pem = app.config().server_cert_pem;
    if (!pem.empty()) {
        g_autoptr(GError) gerror = nullptr;
        g_autoptr(GTlsCertificate) cert = g_tls_certificate_new_from_pem(pem.c_str(), -1, &gerror);
        const std::string host = origin_host(app.config().server_origin);
        if (!cert || host.empty()) {
            error = std::string("the server certificate cannot be read: ") +
                    (gerror ? gerror->message : "no host in the server origin");
            g_object_unref(context);
            return nullptr;
        }
        // Trusted for exactly this certificate on exactly this host; every
        // other host keeps the system's checks.
        webkit_web_context_allow_tls_certificate_for_host(context, cert, host.c_str());
    }
    return context;
}

WebKitWebView* create_web_view(GtkShellApp& app, WebKitWebView* related) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    apply_rendering_mode(settings);

    GtkWidget* view;
    if (related) {
        view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                       "settings", settings, "related-view", related, nullptr));
    } else {
        view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                       "settings", settings, "web-context", app.web_context(), nullptr));
    }
    g_object_unref(content);
    g_object_unref(settings);
    return WEBKIT_WEB_VIEW(view);
}

}  // namespace velna::shell::gtk
