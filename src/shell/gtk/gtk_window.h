// One top-level GTK window with its web view. Created and destroyed on the
// user-interface thread; its operations may be called from any thread (see
// shell/window.h). The page bridge state of the window (the document it
// shows, with its channels) lives here too, touched only on the
// user-interface thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "shell/coalescer.h"
#include "shell/gtk/page_document.h"
#include "shell/window.h"
#include "shell/zoom.h"

namespace velna::shell::gtk {

class GtkShellApp;

class GtkShellWindow final : public Window, public std::enable_shared_from_this<GtkShellWindow> {
public:
    GtkShellWindow(GtkShellApp& app, const WindowOptions& options);
    ~GtkShellWindow() override;

    // Builds the widgets and starts the page load. User-interface thread only.
    Result<void> build(WebKitWebView* related_view);

    std::string label() const override { return options_.label; }

    Result<void> show() override;
    Result<void> hide() override;
    Result<void> unminimize() override;
    Result<void> set_focus() override;
    Result<void> set_title(const std::string& title) override;
    Result<void> set_position(PhysicalPosition position) override;
    Result<void> set_size(LogicalSize inner) override;
    Result<void> set_icon(const std::optional<std::vector<uint8_t>>& rgba) override;
    Result<void> set_overlay_icon(const std::optional<Image>& badge) override;

    Result<bool> is_visible() override;
    Result<PhysicalPosition> outer_position() override;
    Result<PhysicalSize> outer_size() override;
    Result<PhysicalSize> inner_size() override;
    Result<std::optional<Monitor>> current_monitor() override;
    Result<double> scale_factor() override;
    Result<std::string> url() override;

    void on_window_event(std::function<void(WindowEvent&)> handler) override;

    // User-interface thread only, from here on.
    GtkShellApp& app() const { return app_; }
    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* web_view() const { return view_; }
    // The address the web view shows now, or "" before the first load. While
    // a load is on its way this may already be the address asked for (WebKit
    // does so for a load the program starts).
    std::string current_uri() const;
    // The address of the document that runs in the view now: set when a load
    // commits, "" before the first one. Page calls are judged by it: the old
    // document keeps running until the new one commits.
    const std::string& page_uri() const { return page_uri_; }
    // The document that runs in the view now, replaced at each commit; null
    // before the first one and once the window is gone.
    const PageDocumentPtr& document() const { return document_; }
    // Asks for a close as the system's close command would.
    void request_close();
    bool always_on_top() const { return options_.always_on_top; }
    // Opens WebKit's inspector on this view, or closes it when it is open,
    // and tells whether it is open now. The first call turns on WebKit's
    // developer extras for this view alone, for the rest of its life.
    Result<bool> toggle_inspector();
    // Whether developer extras have been turned on for this view.
    bool devtools_enabled() const { return devtools_enabled_; }

private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static void on_title_changed(GObject*, GParamSpec*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                     gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
    static gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer self);
    static gboolean on_scroll(GtkWidget*, GdkEventScroll*, gpointer self);

    // Steps the page's zoom and reports the new level.
    void zoom(ZoomStep step);

    void dispatch(WindowEvent& event);
    // User-interface thread: sets the latest icon asked for, if it differs
    // from the one shown.
    void apply_icon();
    int gdk_scale() const;
    // The inner size, logical: the one last asked for while the window
    // manager has not answered it yet, or the current one.
    void logical_inner_size(int& width, int& height) const;

    GtkShellApp& app_;
    std::string page_uri_;  // see page_uri()
    WindowOptions options_;
    GtkWindow* window_ = nullptr;     // owned by GTK's toplevel list
    WebKitWebView* view_ = nullptr;   // owned by window_
    std::mutex handler_mutex_;
    std::function<void(WindowEvent&)> handler_;
    PageDocumentPtr document_;
    // The icon asked for last and not yet set (nullopt inside: the
    // application's icon), and the one set; see set_icon.
    using IconRequest = std::optional<std::optional<std::vector<uint8_t>>>;
    Coalescer<IconRequest> icon_request_;
    std::optional<std::vector<uint8_t>> icon_shown_;  // user-interface thread only
    bool devtools_enabled_ = false;
    // Smooth wheel motion with Ctrl held, not yet a whole notch.
    double zoom_scroll_ = 0;
    bool inspector_open_ = false;
    // A resize of a mapped window takes effect when the window manager
    // answers; until then the size queries report the size asked for, so
    // that a caller can place the window by its new size at once.
    // User-interface thread only.
    struct PendingSize {
        int width, height;                // asked for, logical
        int before_width, before_height;  // the window's size when asked
    };
    std::optional<PendingSize> pending_size_;
    std::atomic<bool> gone_{false};
};

}  // namespace velna::shell::gtk
