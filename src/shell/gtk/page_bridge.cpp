#include "shell/gtk/page_bridge.h"

#include <algorithm>

#include "page_scripts.h"
#include "shell/gtk/gtk_app.h"
#include "shell/gtk/gtk_window.h"
#include "shell/gtk/page_ops/page_ops.h"
#include "shell/gtk/ui_thread.h"

namespace velna::shell::gtk {

namespace {
constexpr const char* HANDLER_NAME = "velna";
// The relay's runs of calls gathered in one turn of the page's loop.
constexpr const char* GATHERED_HANDLER_NAME = "velnaCalls";
// What may gather before it is sent in the middle of a run of emissions:
// a page hears a long burst in steps of this size, never all at its end.
constexpr size_t MAX_GATHERED = 256;
constexpr size_t MAX_GATHERED_BYTES = size_t(1) << 20;

template <void (GtkShellApp::*handle)(GtkShellWindow&, std::string_view, PageReplyPtr)>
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
    (app.*handle)(*window, text ? text : "", std::move(answer));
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

    for (const char* name : {HANDLER_NAME, GATHERED_HANDLER_NAME})
        webkit_user_content_manager_register_script_message_handler_with_reply(content, name,
                                                                              app.world_name().c_str());
    g_signal_connect(content, "script-message-with-reply-received::velna",
                     G_CALLBACK(on_message<&GtkShellApp::handle_page_call>), &window);
    g_signal_connect(content, "script-message-with-reply-received::velnaCalls",
                     G_CALLBACK(on_message<&GtkShellApp::handle_page_calls>), &window);
}

void PageDeliveries::deliver(GtkShellWindow& window, const std::string& message, const std::string& origin) {
    // The relay splits a call's text on line breaks. JSON text as the
    // program writes it never holds one (control characters inside strings
    // are escaped), nor does an origin.
    if (message.find('\n') != std::string::npos || origin.find('\n') != std::string::npos) {
        g_warning("a delivery with a line break was dropped");
        return;
    }
    auto batch = std::find_if(batches_.begin(), batches_.end(), [&](const Batch& b) {
        return b.key == &window && !b.window.expired();
    });
    if (batch == batches_.end()) batch = batches_.insert(batches_.end(), Batch{&window, window.weak_from_this(), {}});
    batch->text.append(origin).append(1, '\n').append(message).append(1, '\n');
    ++gathered_;
    gathered_bytes_ += origin.size() + message.size() + 2;
    if (!gathering_ || gathered_ >= MAX_GATHERED || gathered_bytes_ >= MAX_GATHERED_BYTES) {
        flush();
        return;
    }
    // Posted behind the emissions queued so far, the flush runs once they
    // have been handed out, at the latest at the next turn of the loop:
    // emissions that keep coming never hold a delivery back for longer.
    if (flush_posted_) return;
    flush_posted_ = post_to_ui([this] {
        flush_posted_ = false;
        flush();
    });
    if (!flush_posted_) flush();
}

void PageDeliveries::flush() {
    if (batches_.empty()) return;
    std::vector<Batch> batches;
    batches.swap(batches_);
    gathered_ = 0;
    gathered_bytes_ = 0;
    for (const auto& batch : batches) {
        auto window = batch.window.lock();
        WebKitWebView* view = window ? window->web_view() : nullptr;
        if (!view) continue;
        GVariantDict arguments;
        g_variant_dict_init(&arguments, nullptr);
        g_variant_dict_insert(&arguments, "batch", "s", batch.text.c_str());
        // The arguments stay the caller's: WebKit neither sinks nor releases
        // them, so a floating dictionary left here would be lost with every
        // call.
        GVariant* args = g_variant_ref_sink(g_variant_dict_end(&arguments));
        webkit_web_view_call_async_javascript_function(view, "velnaDeliver(batch);", -1, args,
                                                       app_.world_name().c_str(), nullptr, nullptr, nullptr,
                                                       nullptr);
        g_variant_unref(args);
    }
}

}  // namespace velna::shell::gtk
