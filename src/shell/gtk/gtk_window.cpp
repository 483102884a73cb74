#include "shell/gtk/gtk_window.h"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "shell/gtk/context_menu.h"
#include "shell/gtk/downloads.h"
#include "shell/gtk/gtk_app.h"
#include "shell/gtk/notifications.h"
#include "shell/gtk/opener.h"
#include "shell/gtk/page_bridge.h"
#include "shell/gtk/ui_thread.h"
#include "shell/gtk/web_view.h"
#include "shell/text.h"

namespace velna::shell::gtk {

namespace {
Error gone() { return Error{"window is gone"}; }

int clamp_dimension(double logical) {
    if (!std::isfinite(logical) || logical < 1) return 1;
    if (logical > 32767) return 32767;
    return static_cast<int>(logical);
}

// X carries a window's title and role as properties of the window. One
// larger than the server takes in a request is an X error, and GTK ends the
// program on it; a page could name a task or order, or set a title, that
// long. No window manager shows more than a line of either.
constexpr std::size_t MAX_WINDOW_TEXT_BYTES = 4096;

std::string window_text(const std::string& text) {
    return std::string(clip_utf8(text, MAX_WINDOW_TEXT_BYTES));
}

// What the window manager's frame adds to a shown window's size, in device
// pixels: left and right edges together, top and bottom together.
struct FrameBorder {
    int width = 0;
    int height = 0;
};

// The border as the window manager states it in _NET_FRAME_EXTENTS, or
// nothing when it does not. The property holds the edges alone, so it is the
// same before, during and after a resize.
std::optional<FrameBorder> net_frame_extents(GdkWindow* gdk_window) {
    if (!gdk_x11_screen_supports_net_wm_hint(gdk_window_get_screen(gdk_window),
                                             gdk_atom_intern_static_string("_NET_FRAME_EXTENTS")))
        return std::nullopt;
    GdkDisplay* display = gdk_window_get_display(gdk_window);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    gdk_x11_display_error_trap_push(display);
    const int status = XGetWindowProperty(
        GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gdk_window),
        gdk_x11_get_xatom_by_name_for_display(display, "_NET_FRAME_EXTENTS"), 0, 4, False, XA_CARDINAL,
        &type, &format, &count, &remaining, &data);
    gdk_x11_display_error_trap_pop_ignored(display);
    std::optional<FrameBorder> border;
    if (status == Success && type == XA_CARDINAL && format == 32 && count == 4 && data) {
        // Format 32 comes back as an array of long: left, right, top, bottom.
        const auto* edges = reinterpret_cast<const long*>(data);
        border = FrameBorder{static_cast<int>(edges[0] + edges[1]), static_cast<int>(edges[2] + edges[3])};
    }
    if (data) XFree(data);
    return border;
}

// The frame's border of a shown window. It must not depend on a resize in
// flight: the window manager may already have resized the frame on the X
// server while the toolkit has not yet read its answer, and a border taken
// as the frame's new size less the window's old size would count the change
// of size once more. Without _NET_FRAME_EXTENTS the frame is measured against
// the window's size as the X server has it now, not the toolkit's copy.
FrameBorder frame_border(GdkWindow* gdk_window, int scale) {
    const bool x11 = GDK_IS_X11_WINDOW(gdk_window);
    if (x11) {
        if (const auto border = net_frame_extents(gdk_window)) return *border;
    }
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk_window, &frame);
    int width = gdk_window_get_width(gdk_window) * scale;
    int height = gdk_window_get_height(gdk_window) * scale;
    if (x11) {
        GdkDisplay* display = gdk_window_get_display(gdk_window);
        ::Window root = None;
        int x = 0, y = 0;
        unsigned int w = 0, h = 0, border_width = 0, depth = 0;
        gdk_x11_display_error_trap_push(display);
        if (XGetGeometry(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gdk_window), &root, &x, &y, &w, &h,
                         &border_width, &depth)) {
            width = static_cast<int>(w);
            height = static_cast<int>(h);
        }
        gdk_x11_display_error_trap_pop_ignored(display);
    }
    return FrameBorder{std::max(0, frame.width * scale - width), std::max(0, frame.height * scale - height)};
}
}  // namespace

GtkShellWindow::GtkShellWindow(GtkShellApp& app, const WindowOptions& options)
    : app_(app), options_(options) {}

GtkShellWindow::~GtkShellWindow() = default;

Result<void> GtkShellWindow::build(WebKitWebView* related_view) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    window_ = GTK_WINDOW(window);
    gtk_window_set_title(window_, window_text(options_.title).c_str());
    gtk_window_set_role(window_, window_text(options_.label).c_str());
    gtk_window_set_decorated(window_, options_.decorations);
    gtk_window_set_resizable(window_, options_.resizable);
    gtk_window_set_keep_above(window_, options_.always_on_top);
    if (options_.always_on_top) gtk_window_set_keep_below(window_, FALSE);
    gtk_window_set_skip_taskbar_hint(window_, options_.skip_taskbar);
    gtk_window_set_skip_pager_hint(window_, options_.skip_taskbar);
    // A window created without focus is never given it by the program (it
    // asks the window manager not to focus it when mapped, see show()), but
    // takes it like any window when the user clicks it: its page may hold a
    // field to type in.
    gtk_window_set_focus_on_map(window_, options_.focused);
    // Without decorations GTK draws no client-side frame, so the window has
    // no shadow of its own; `shadow` needs nothing more on X11.

    const int width = clamp_dimension(options_.inner_size.width);
    const int height = clamp_dimension(options_.inner_size.height);
    gtk_window_set_default_size(window_, width, height);
    if (!options_.resizable) gtk_widget_set_size_request(window, width, height);
    if (options_.min_inner_size) {
        GdkGeometry hints{};
        hints.min_width = clamp_dimension(options_.min_inner_size->width);
        hints.min_height = clamp_dimension(options_.min_inner_size->height);
        gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }

    if (options_.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(window);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
        gtk_widget_set_app_paintable(window, TRUE);
    }

    view_ = create_web_view(app_, related_view);
    if (!view_) {
        gtk_widget_destroy(window);
        window_ = nullptr;
        return Error{"cannot create the web view"};
    }
    install_page_bridge(app_, *this);
    if (app_.has_opener()) install_link_opener(app_, *this);
    install_notification_filter(app_, *this);
    install_download_guard(app_, *this);
    install_context_menu(*this);
    if (const auto level = valid_zoom_level(options_.zoom_level); level && *level != 1.0)
        webkit_web_view_set_zoom_level(view_, *level);
    if (options_.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);
    }
    if (!options_.drag_drop_handler) {
        // Nothing to do: the web view's own drop handling hands dropped files
        // to the page as ordinary drag-and-drop events.
    } else {
        // The shell keeps dropped files away from the page, so a drop never
        // navigates the window to a local file.
        gtk_drag_dest_unset(GTK_WIDGET(view_));
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));

    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "notify::title", G_CALLBACK(on_title_changed), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    // On the window, which sees a key before the focused web view does.
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), this);
    g_signal_connect(view_, "scroll-event", G_CALLBACK(on_scroll), this);

    gtk_widget_realize(window);
    webkit_web_view_load_uri(view_, options_.url.c_str());
    if (options_.visible) gtk_widget_show(window);
    return {};
}

std::string GtkShellWindow::current_uri() const {
    if (!view_) return {};
    const char* uri = webkit_web_view_get_uri(view_);
    return uri ? uri : "";
}

int GtkShellWindow::gdk_scale() const {
    if (!window_) return 1;
    return gtk_widget_get_scale_factor(GTK_WIDGET(window_));
}

void GtkShellWindow::request_close() {
    if (!window_) return;
    // The same path as the system's close command: the delete-event handler
    // decides, and the window is destroyed only when nobody prevents it.
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
    event->any.window = gdk_window ? GDK_WINDOW(g_object_ref(gdk_window)) : nullptr;
    event->any.send_event = TRUE;
    gtk_main_do_event(event);
    gdk_event_free(event);
}

Result<void> GtkShellWindow::show() {
    return run_on_ui([this]() -> Result<void> {
        if (!window_) return gone();
        // GTK clears the "do not focus on map" user time (0) once the user
        // has clicked the window; set again, the window manager leaves the
        // focus where it is at every show.
        if (!options_.focused) {
            if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
                gdk_window && GDK_IS_X11_WINDOW(gdk_window))
                gdk_x11_window_set_user_time(gdk_window, 0);
        }
        gtk_widget_show(GTK_WIDGET(window_));
        return {};
    });
}

Result<void> GtkShellWindow::hide() {
    return run_on_ui([this]() -> Result<void> {
        if (!window_) return gone();
        gtk_widget_hide(GTK_WIDGET(window_));
        // Unmapped, GTK itself reports the size it will ask for at the next map.
        pending_size_.reset();
        return {};
    });
}

Result<void> GtkShellWindow::unminimize() {
    return run_on_ui([this]() -> Result<void> {
        if (!window_) return gone();
        gtk_window_deiconify(window_);
        return {};
    });
}

Result<void> GtkShellWindow::set_focus() {
    return run_on_ui([this]() -> Result<void> {
        if (!window_) return gone();
        if (!gtk_widget_get_visible(GTK_WIDGET(window_))) return Error{"window is hidden"};
        // A timestamp from the X server lets the window manager's focus-stealing
        // prevention accept the request as current.
        guint32 timestamp = GDK_CURRENT_TIME;
        if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
            gdk_window && GDK_IS_X11_WINDOW(gdk_window)) {
            timestamp = gdk_x11_get_server_time(gdk_window);
        }
        gtk_window_present_with_time(window_, timestamp);
        return {};
    });
}

Result<void> GtkShellWindow::set_title(const std::string& title) {
    return run_on_ui([this, title]() -> Result<void> {
        if (!window_) return gone();
        gtk_window_set_title(window_, window_text(title).c_str());
        return {};
    });
}

Result<void> GtkShellWindow::set_position(PhysicalPosition position) {
    return run_on_ui([this, position]() -> Result<void> {
        if (!window_) return gone();
        const int scale = gdk_scale();
        const int x = position.x / scale;
        const int y = position.y / scale;
        gtk_window_move(window_, x, y);
        // GTK drops a move to the position it last requested, even when the
        // window has been moved since; moving the GDK window as well makes
        // every request land.
        if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_)))
            gdk_window_move(gdk_window, x, y);
        return {};
    });
}

Result<void> GtkShellWindow::set_size(LogicalSize inner) {
    return run_on_ui([this, inner]() -> Result<void> {
        if (!window_) return gone();
        const int width = clamp_dimension(inner.width);
        const int height = clamp_dimension(inner.height);
        if (!options_.resizable) gtk_widget_set_size_request(GTK_WIDGET(window_), width, height);
        gtk_window_resize(window_, width, height);
        GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
        if (gdk_window && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
            const int before_width = gdk_window_get_width(gdk_window);
            const int before_height = gdk_window_get_height(gdk_window);
            if (width != before_width || height != before_height)
                pending_size_ = PendingSize{width, height, before_width, before_height};
            else
                pending_size_.reset();
        }
        return {};
    });
}

// The badged icon follows the unread count, which a page may change many
// times a second: the caller never waits for the window, and the window
// manager sees the latest icon once per frame at most.
Result<void> GtkShellWindow::set_icon(const std::optional<std::vector<uint8_t>>& rgba) {
    if (rgba && rgba->size() != 32u * 32u * 4u) return Error{"icon must be 32 x 32 RGBA"};
    if (!icon_request_.update([&rgba](IconRequest& request) { request = rgba; })) return {};
    std::weak_ptr<GtkShellWindow> weak = weak_from_this();
    if (!post_to_ui_after(COALESCE_FRAME_MS, [weak] {
            if (auto self = weak.lock()) self->apply_icon();
        })) {
        icon_request_.take();
        return Error{"the user-interface thread cannot be reached"};
    }
    return {};
}

void GtkShellWindow::apply_icon() {
    IconRequest request = icon_request_.take();
    if (!request || !window_ || *request == icon_shown_) return;
    icon_shown_ = std::move(*request);
    if (!icon_shown_) {
        gtk_window_set_icon(window_, nullptr);
        return;
    }
    auto* copy = static_cast<guint8*>(g_memdup2(icon_shown_->data(), icon_shown_->size()));
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        copy, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, [](guchar* pixels, gpointer) { g_free(pixels); },
        nullptr);
    gtk_window_set_icon(window_, pixbuf);
    g_object_unref(pixbuf);
}

Result<void> GtkShellWindow::set_overlay_icon(const std::optional<Image>&) {
    // Neither X11 nor the freedesktop desktop standards give a taskbar entry
    // an overlay image; the program badges the window icon instead.
    return Error{"no taskbar overlays on this desktop"};
}

Result<bool> GtkShellWindow::is_visible() {
    return run_on_ui([this]() -> Result<bool> {
        if (!window_) return gone();
        return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_)));
    });
}

Result<PhysicalPosition> GtkShellWindow::outer_position() {
    return run_on_ui([this]() -> Result<PhysicalPosition> {
        if (!window_) return gone();
        const int scale = gdk_scale();
        GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
        if (gdk_window && gtk_widget_get_visible(GTK_WIDGET(window_))) {
            GdkRectangle frame{};
            gdk_window_get_frame_extents(gdk_window, &frame);
            return PhysicalPosition{frame.x * scale, frame.y * scale};
        }
        int x = 0, y = 0;
        gtk_window_get_position(window_, &x, &y);
        return PhysicalPosition{x * scale, y * scale};
    });
}

void GtkShellWindow::logical_inner_size(int& width, int& height) const {
    if (pending_size_ && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
        width = pending_size_->width;
        height = pending_size_->height;
        return;
    }
    gtk_window_get_size(window_, &width, &height);
}

Result<PhysicalSize> GtkShellWindow::outer_size() {
    return run_on_ui([this]() -> Result<PhysicalSize> {
        if (!window_) return gone();
        const int scale = gdk_scale();
        int w = 0, h = 0;
        logical_inner_size(w, h);
        w *= scale;
        h *= scale;
        GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
        if (gdk_window && gtk_widget_get_visible(GTK_WIDGET(window_))) {
            const FrameBorder border = frame_border(gdk_window, scale);
            w += border.width;
            h += border.height;
        }
        return PhysicalSize{static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
    });
}

Result<PhysicalSize> GtkShellWindow::inner_size() {
    return run_on_ui([this]() -> Result<PhysicalSize> {
        if (!window_) return gone();
        const int scale = gdk_scale();
        int w = 0, h = 0;
        logical_inner_size(w, h);
        return PhysicalSize{static_cast<uint32_t>(w * scale), static_cast<uint32_t>(h * scale)};
    });
}

Result<std::optional<Monitor>> GtkShellWindow::current_monitor() {
    return run_on_ui([this]() -> Result<std::optional<Monitor>> {
        if (!window_) return gone();
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
        GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
        GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                         : gdk_display_get_primary_monitor(display);
        if (!monitor) monitor = gdk_display_get_monitor(display, 0);
        if (!monitor) return std::optional<Monitor>{};
        GdkRectangle geometry{};
        gdk_monitor_get_geometry(monitor, &geometry);
        const int scale = gdk_monitor_get_scale_factor(monitor);
        Monitor answer;
        answer.position = {geometry.x * scale, geometry.y * scale};
        answer.size = {static_cast<uint32_t>(geometry.width * scale),
                       static_cast<uint32_t>(geometry.height * scale)};
        answer.scale_factor = scale;
        return std::optional<Monitor>{answer};
    });
}

Result<double> GtkShellWindow::scale_factor() {
    return run_on_ui([this]() -> Result<double> {
        if (!window_) return gone();
        return static_cast<double>(gdk_scale());
    });
}

Result<std::string> GtkShellWindow::url() {
    return run_on_ui([this]() -> Result<std::string> {
        if (!window_) return gone();
        return current_uri();
    });
}

Result<bool> GtkShellWindow::toggle_inspector() {
    if (!view_) return gone();
    if (!devtools_enabled_) {
        webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_), TRUE);
        devtools_enabled_ = true;
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
        // The inspector can also be closed from its own window.
        g_signal_connect(inspector, "closed", G_CALLBACK(+[](WebKitWebInspector*, gpointer self) {
                             static_cast<GtkShellWindow*>(self)->inspector_open_ = false;
                         }), this);
    }
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
    if (inspector_open_) {
        webkit_web_inspector_close(inspector);
        inspector_open_ = false;
    } else {
        webkit_web_inspector_show(inspector);
        inspector_open_ = true;
    }
    return inspector_open_;
}

void GtkShellWindow::on_window_event(std::function<void(WindowEvent&)> handler) {
    std::lock_guard lock(handler_mutex_);
    handler_ = std::move(handler);
}

void GtkShellWindow::dispatch(WindowEvent& event) {
    std::function<void(WindowEvent&)> handler;
    {
        std::lock_guard lock(handler_mutex_);
        handler = handler_;
    }
    if (handler) handler(event);
}

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<GtkShellWindow*>(self);
    WindowEvent event(WindowEventKind::CloseRequested);
    w->dispatch(event);
    return event.close_prevented() ? TRUE : FALSE;
}

void GtkShellWindow::on_destroy(GtkWidget*, gpointer self) {
    auto* w = static_cast<GtkShellWindow*>(self);
    WindowEvent event(WindowEventKind::Destroyed);
    w->dispatch(event);
    if (w->view_) {
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(w->view_), w);
        g_signal_handlers_disconnect_by_data(w->view_, w);
        if (w->devtools_enabled_) g_signal_handlers_disconnect_by_data(webkit_web_view_get_inspector(w->view_), w);
    }
    w->window_ = nullptr;
    w->view_ = nullptr;
    // Released now, not whenever the last holder lets the document go: its
    // tray icons leave the desktop with the window.
    if (w->document_) w->document_->resources.clear();
    w->document_.reset();
    // Last: the registry may hold the last reference to this object.
    w->app_.window_destroyed(w->options_.label);
}

gboolean GtkShellWindow::on_configure(GtkWidget*, GdkEventConfigure* configure, gpointer self) {
    auto* w = static_cast<GtkShellWindow*>(self);
    // The window manager has answered a resize once the size is the one
    // asked for, or any other than the one the window had (it may have
    // adjusted the request).
    if (const auto& pending = w->pending_size_) {
        const bool as_asked = configure->width == pending->width && configure->height == pending->height;
        const bool changed = configure->width != pending->before_width || configure->height != pending->before_height;
        if (as_asked || changed) w->pending_size_.reset();
    }
    WindowEvent moved(WindowEventKind::Moved);
    w->dispatch(moved);
    WindowEvent resized(WindowEventKind::Resized);
    w->dispatch(resized);
    return FALSE;
}

gboolean GtkShellWindow::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self) {
    WindowEvent event(WindowEventKind::Focused);
    static_cast<GtkShellWindow*>(self)->dispatch(event);
    return FALSE;
}

gboolean GtkShellWindow::on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self) {
    WindowEvent event(WindowEventKind::Unfocused);
    static_cast<GtkShellWindow*>(self)->dispatch(event);
    return FALSE;
}

void GtkShellWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer self) {
    if (load_event == WEBKIT_LOAD_FINISHED) static_cast<GtkShellWindow*>(self)->app_.page_loaded();
    if (load_event != WEBKIT_LOAD_COMMITTED) return;
    // A committed load is a new document: from now on calls are judged by
    // its address, and the listeners of the old one go, whatever origin the
    // new one is on. A change of address within the document (history API,
    // fragment) keeps its origin, so the address of the commit stands.
    auto* w = static_cast<GtkShellWindow*>(self);
    w->page_uri_ = w->current_uri();
    auto document = std::make_shared<PageDocument>();
    document->id = w->app_.next_document_id();
    document->uri = w->page_uri_;
    document->origin = document_origin(w->page_uri_);
    if (w->document_) w->document_->resources.clear();
    w->document_ = std::move(document);
}

void GtkShellWindow::on_title_changed(GObject*, GParamSpec*, gpointer self) {
    auto* w = static_cast<GtkShellWindow*>(self);
    if (!w->options_.on_document_title || !w->view_) return;
    const char* title = webkit_web_view_get_title(w->view_);
    w->options_.on_document_title(title ? title : "");
}

gboolean GtkShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer self) {
    auto* w = static_cast<GtkShellWindow*>(self);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !w->options_.on_new_window) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    w->options_.on_new_window(uri ? uri : "");
    // The handler's answer is always honoured as a refusal here: the shell
    // never opens a second web view for a window that has a rule.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* GtkShellWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
    auto* w = static_cast<GtkShellWindow*>(self);
    // window.open skips the new-window policy decision and asks for a view
    // directly; a window with a rule gets its handler called and no view.
    if (w->options_.on_new_window) {
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(request);
        w->options_.on_new_window(uri ? uri : "");
    }
    return nullptr;
}

namespace {
enum class KeyAction { Other, Quit, Close, ZoomIn, ZoomOut, ZoomReset };

KeyAction key_action(guint keyval) {
    switch (keyval) {
    case GDK_KEY_q:
    case GDK_KEY_Q: return KeyAction::Quit;
    case GDK_KEY_w:
    case GDK_KEY_W: return KeyAction::Close;
    // Plus is shifted on most layouts; Ctrl + "=" is the same key unshifted.
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add: return KeyAction::ZoomIn;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract: return KeyAction::ZoomOut;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
    case GDK_KEY_KP_Insert: return KeyAction::ZoomReset;
    default: return KeyAction::Other;
    }
}

// The action of a key pressed with Ctrl, read from the key as the layout
// gives it, or else from the same key on the first layout: a user typing in
// Cyrillic or Greek still has Ctrl + Q, and on AZERTY "0" is the shifted
// "à" key.
KeyAction key_action(const GdkEventKey* event) {
    if (const KeyAction action = key_action(event->keyval); action != KeyAction::Other) return action;
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event->window));
    guint keyval = 0;
    for (const auto state : {static_cast<GdkModifierType>(0), GDK_SHIFT_MASK}) {
        if (gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode, state, 0, &keyval, nullptr,
                                                nullptr, nullptr)) {
            if (const KeyAction action = key_action(keyval); action != KeyAction::Other) return action;
        }
    }
    return KeyAction::Other;
}
}  // namespace

void GtkShellWindow::zoom(ZoomStep step) {
    if (!view_) return;
    const double level = next_zoom_level(webkit_web_view_get_zoom_level(view_), step);
    if (level == webkit_web_view_get_zoom_level(view_)) return;
    webkit_web_view_set_zoom_level(view_, level);
    if (options_.on_zoom_changed) options_.on_zoom_changed(level);
}

gboolean GtkShellWindow::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto* w = static_cast<GtkShellWindow*>(self);
    // Ctrl alone (Shift allowed, for the shifted plus): Ctrl + Alt is AltGr
    // on some layouts, and what it types belongs to the page.
    constexpr guint OTHERS = GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK;
    if (!(event->state & GDK_CONTROL_MASK) || (event->state & OTHERS)) return FALSE;
    const KeyAction action = key_action(event);
    switch (action) {
    case KeyAction::Quit:
        if (!w->options_.on_quit_key) return FALSE;
        w->options_.on_quit_key();
        return TRUE;
    case KeyAction::Close:
        if (!w->options_.close_key) return FALSE;
        w->request_close();
        return TRUE;
    case KeyAction::ZoomIn:
    case KeyAction::ZoomOut:
    case KeyAction::ZoomReset:
        if (!w->options_.zoom_keys) return FALSE;
        w->zoom(action == KeyAction::ZoomIn    ? ZoomStep::In
                : action == KeyAction::ZoomOut ? ZoomStep::Out
                                               : ZoomStep::Reset);
        return TRUE;
    case KeyAction::Other: return FALSE;
    }
    return FALSE;
}

gboolean GtkShellWindow::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self) {
    auto* w = static_cast<GtkShellWindow*>(self);
    if (!w->options_.zoom_keys || !(event->state & GDK_CONTROL_MASK)) return FALSE;
    switch (event->direction) {
    case GDK_SCROLL_UP: w->zoom(ZoomStep::In); break;
    case GDK_SCROLL_DOWN: w->zoom(ZoomStep::Out); break;
    case GDK_SCROLL_SMOOTH: {
        // A touchpad sends many small deltas: one step per notch's worth.
        w->zoom_scroll_ += event->delta_y;
        if (w->zoom_scroll_ <= -1) {
            w->zoom_scroll_ = 0;
            w->zoom(ZoomStep::In);
        } else if (w->zoom_scroll_ >= 1) {
            w->zoom_scroll_ = 0;
            w->zoom(ZoomStep::Out);
        }
        break;
    }
    default: break;
    }
    // A Ctrl + wheel never scrolls the page sideways or down either.
    return TRUE;
}

}  // namespace velna::shell::gtk
