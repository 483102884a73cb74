// The web views: one per window, labelled as its window. The developer
// tools are WebKit's inspector, switched on for one view only when its page
// asks, and left on for that view from then on.
#include <gtk/gtk.h>

#include "shell/gtk/gtk_app.h"
#include "shell/gtk/gtk_window.h"
#include "shell/gtk/page_ops/page_ops.h"

namespace velna::shell::gtk {

namespace {

// The view named by the optional "label" argument, else the caller's own.
Result<std::shared_ptr<GtkShellWindow>> target(const PageCall& call) {
    ArgReader in = call.reader();
    auto label = in.maybe_text("label", 256);
    if (!in.ok()) return in.error();
    auto window = call.app.find_window(label ? *label : call.window.label());
    if (!window || !window->web_view()) return call.error("no web view \"" + (label ? *label : call.window.label()) + "\"");
    return window;
}

PageAnswer get_all(const PageCall& call) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& window : call.app.windows()) {
        if (!window->web_view()) continue;
        list.push_back({{"label", window->label()}, {"window", window->label()}, {"url", window->page_uri()}});
    }
    return list;
}

PageAnswer position(const PageCall& call) {
    auto window = target(call);
    if (!window) return window.error();
    GtkWidget* view = GTK_WIDGET(window.value()->web_view());
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(view, gtk_widget_get_toplevel(view), 0, 0, &x, &y);
    const int scale = gtk_widget_get_scale_factor(view);
    return nlohmann::json{{"x", x * scale}, {"y", y * scale}};
}

PageAnswer size(const PageCall& call) {
    auto window = target(call);
    if (!window) return window.error();
    GtkWidget* view = GTK_WIDGET(window.value()->web_view());
    const int scale = gtk_widget_get_scale_factor(view);
    return nlohmann::json{{"width", gtk_widget_get_allocated_width(view) * scale},
                          {"height", gtk_widget_get_allocated_height(view) * scale}};
}

PageAnswer toggle_devtools(const PageCall& call) {
    // Only the caller's own view: a page may open the inspector on itself,
    // never on another window's page.
    auto open = call.window.toggle_inspector();
    if (!open) return call.error(open.error().message);
    return nlohmann::json(open.value());
}

constexpr PageOperation OPERATIONS[] = {
    {"webview.getAll", get_all},
    {"webview.position", position},
    {"webview.size", size},
    {"webview.toggleDevtools", toggle_devtools},
};

}  // namespace

std::span<const PageOperation> webview_operations() { return OPERATIONS; }

}  // namespace velna::shell::gtk
