#include "shell/gtk/web_view.h"

#include <glib/gstdio.h>

#include <vector>

#include "shell/gtk/gtk_app.h"
#include "shell/gtk/rendering.h"
#include "shell/page/grants.h"
#include "shell/spelling.h"

namespace velna::shell::gtk {

std::string origin_host(const std::string& origin) {
    g_autoptr(GUri) uri = g_uri_parse(origin.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri || !g_uri_get_host(uri)) return {};
    return g_uri_get_host(uri);
}

std::string document_origin(const std::string& uri) {
    WebKitSecurityOrigin* origin = uri.empty() ? nullptr : webkit_security_origin_new_for_uri(uri.c_str());
    if (!origin) return "null";
    g_autofree gchar* text = webkit_security_origin_to_string(origin);
    webkit_security_origin_unref(origin);
    return text ? text : "null";
}

namespace {
// "velna-app", from APP_ORIGIN.
const std::string APP_SCHEME(APP_ORIGIN.substr(0, APP_ORIGIN.find("://")));

// The application's own origin: the built-in local page and nothing else.
void on_app_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto* html = static_cast<const std::string*>(data);
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    g_autoptr(GUri) parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
    const std::string expected_host = origin_host(std::string(APP_ORIGIN));
    if (!parsed || g_uri_get_port(parsed) != -1 || g_uri_get_userinfo(parsed) ||
        g_strcmp0(g_uri_get_host(parsed), expected_host.c_str()) != 0 ||
        std::string_view(g_uri_get_path(parsed)) != LOCAL_PAGE_PATH) {
        g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
        webkit_uri_scheme_request_finish_error(request, error);
        return;
    }
    g_autoptr(GBytes) bytes = g_bytes_new_static(html->data(), html->size());
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    g_autoptr(WebKitURISchemeResponse) response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(html->size()));
    webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
    webkit_uri_scheme_request_finish_with_response(request, response);
}
}  // namespace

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

    // No view may ask for anything beyond its page: no plug-ins, one shared
    // cache. Spell checking comes once the first page has loaded.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);

    // The local page is static and the same for every build; its origin is
    // a secure one, as the server's is, so both see the same web platform.
    webkit_web_context_register_uri_scheme(
        context, APP_SCHEME.c_str(), on_app_scheme_request,
        const_cast<std::string*>(&app.config().local_page_html), nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          APP_SCHEME.c_str());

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

void start_spell_checking(WebKitWebContext* context) {
    std::vector<std::string> names;
    for (const gchar* const* name = g_get_language_names(); name && *name; ++name) names.emplace_back(*name);
    std::vector<std::string> candidates = spelling_candidates(names);
    auto set_languages = [context](const std::vector<std::string>& tags) {
        std::vector<const gchar*> list;
        for (const auto& tag : tags) list.push_back(tag.c_str());
        list.push_back(nullptr);
        webkit_web_context_set_spell_checking_languages(context, list.data());
    };
    // The engine keeps only the languages Enchant has a dictionary for.
    set_languages(candidates);
    std::vector<std::string> found;
    if (const gchar* const* loaded = webkit_web_context_get_spell_checking_languages(context))
        for (; *loaded; ++loaded) found.emplace_back(*loaded);
    const std::vector<std::string> kept = one_per_language(found);
    if (kept.empty()) return;
    if (kept != found) set_languages(kept);
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

WebKitWebView* create_web_view(GtkShellApp& app, WebKitWebView* related) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    apply_rendering_mode(settings);
    // No back/forward cache: a page the user comes back to is loaded again.
    // A document restored from the cache would come back without the
    // listeners the shell dropped when it was left, and the chat page would
    // silently stop hearing the program. It also keeps no old page in memory.
    webkit_settings_set_enable_page_cache(settings, FALSE);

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
