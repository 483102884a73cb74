#include "shell/gtk/page_bridge.h"

#include "page_scripts.h"
#include "shell/gtk/gtk_app.h"
#include "shell/gtk/gtk_window.h"
#include "shell/gtk/page_ops/page_ops.h"

namespace velna::shell::gtk {

namespace {
constexpr const char* HANDLER_NAME = "velna";

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto* window = static_cast<GtkShellWindow*>(data);
    PageReplyPtr answer = make_page_reply(reply, jsc_value_get_context(message));
    if (!jsc_value_is_string(message)) {
        answer->reject("malformed call");
        return TRUE;
    }
    g_autofree gchar* text = jsc_value_to_string(message);
    // The window object outlives its content manager's signals: both go with
    // the web view, and the view goes with the window.
    auto& app = *static_cast<GtkShellApp*>(g_object_get_data(G_OBJECT(window->web_view()), "velna-app"));
    app.handle_page_call(*window, text ? text : "", std::move(answer));
    return TRUE;
}
}  // namespace

void install_page_bridge(GtkShellApp& app, GtkShellWindow& window) {
    WebKitWebView* view = window.web_view();
    g_object_set_data(G_OBJECT(view), "velna-app", &app);
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);

    WebKitUserScript* page_api = webkit_user_script_new(
        PAGE_API_JS, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        nullptr, nullptr);
    WebKitUserScript* relay = webkit_user_script_new_for_world(
        BRIDGE_WORLD_JS, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        app.world_name().c_str(), nullptr, nullptr);
    // The relay goes first so that it listens before the page can call.
    webkit_user_content_manager_add_script(content, relay);
    webkit_user_content_manager_add_script(content, page_api);
    webkit_user_script_unref(relay);
    webkit_user_script_unref(page_api);

    webkit_user_content_manager_register_script_message_handler_with_reply(content, HANDLER_NAME,
                                                                          app.world_name().c_str());
    g_signal_connect(content, "script-message-with-reply-received::velna", G_CALLBACK(on_message), &window);
}

void deliver_to_page(GtkShellApp& app, GtkShellWindow& window, const std::string& message,
                     const std::string& origin) {
    WebKitWebView* view = window.web_view();
    if (!view) return;
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "message", "s", message.c_str());
    g_variant_dict_insert(&arguments, "origin", "s", origin.c_str());
    // The arguments stay the caller's: WebKit neither sinks nor releases
    // them, so a floating dictionary left here would be lost with every
    // delivery.
    GVariant* args = g_variant_ref_sink(g_variant_dict_end(&arguments));
    webkit_web_view_call_async_javascript_function(view, "velnaDeliver(message, origin);", -1, args,
                                                   app.world_name().c_str(), nullptr, nullptr, nullptr,
                                                   nullptr);
    g_variant_unref(args);
}

}  // namespace velna::shell::gtk
