#include "shell/gtk/opener.h"

#include <gio/gio.h>

#include "page_scripts.h"
#include "shell/gtk/gtk_app.h"
#include "shell/gtk/gtk_window.h"
#include "shell/page/grants.h"

namespace velna::shell::gtk {

namespace {
constexpr const char* OPEN_OPERATION = "opener.openUrl";

}  // namespace

Result<void> launch_default_handler(const std::string& url) {
    g_autoptr(GError) error = nullptr;
    // No launch context: the handler is started as the desktop would start
    // it from a link, with no particular program or display named.
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error))
        return Error{error ? error->message : "no handler for the address"};
    return {};
}

bool in_opener_scope(const std::vector<std::string>& scope, std::string_view url) {
    for (const auto& pattern : scope)
        if (scope_matches(pattern, url)) return true;
    return false;
}

void install_link_opener(GtkShellApp& app, GtkShellWindow& window) {
    if (!label_granted(app.config().grants, OPEN_OPERATION, window.label())) return;
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(window.web_view());
    // In the private world, next to the bridge, so that the page can neither
    // remove the listener nor call the host through it.
    WebKitUserScript* script = webkit_user_script_new_for_world(
        LINK_OPENER_JS, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        app.world_name().c_str(), nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

}  // namespace velna::shell::gtk
