// A page's own window: every read-only query, and the actions that neither
// move, resize (except for the detail windows' setSize), show nor focus it.
// Sizes and positions are physical pixels.
#include <gtk/gtk.h>

#include <algorithm>

#include "shell/gtk/gtk_app.h"
#include "shell/gtk/gtk_window.h"
#include "shell/gtk/page_ops/page_ops.h"

namespace velna::shell::gtk {

namespace {

// JSON shapes shared by every position and size answer.
nlohmann::json point(int x, int y) { return {{"x", x}, {"y", y}}; }
nlohmann::json extent(int width, int height) { return {{"width", width}, {"height", height}}; }

// GDK reports logical units; each is multiplied by the monitor's own scale, so 1920x1080 at scale
// 2 answers 3840x2160 physical pixels. A null monitor, or a monitor without a model, answers null.
nlohmann::json monitor_json(GdkMonitor* monitor) {
    if (!monitor) return nullptr;
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle area{}, work{};
    gdk_monitor_get_geometry(monitor, &area);
    gdk_monitor_get_workarea(monitor, &work);
    const char* model = gdk_monitor_get_model(monitor);
    return {
        {"name", model ? nlohmann::json(model) : nlohmann::json(nullptr)},
        {"position", point(area.x * scale, area.y * scale)},
        {"size", extent(area.width * scale, area.height * scale)},
        {"workArea",
         {{"position", point(work.x * scale, work.y * scale)}, {"size", extent(work.width * scale, work.height * scale)}}},
        {"scaleFactor", scale},
    };
}

// The calling window's widgets; an error once the window is gone.
struct Widgets {
    GtkWindow* window;
    GtkWidget* widget;
    GdkWindow* gdk;  // null before the window is realized
    // The window widget's scale factor, used to turn logical units into physical pixels.
    int scale;
};

Result<Widgets> widgets(const PageCall& call) {
    GtkWindow* window = call.window.gtk_window();
    // The GtkShellWindow outlives its GtkWindow, so every handler here checks before touching GTK.
    if (!window) return call.error("window is gone");
    GtkWidget* widget = GTK_WIDGET(window);
    return Widgets{window, widget, gtk_widget_get_window(widget), gtk_widget_get_scale_factor(widget)};
}

// An unrealized window reads as having no state bits, so minimized, fullscreen and above all read
// false.
GdkWindowState state_of(const Widgets& w) { return w.gdk ? gdk_window_get_state(w.gdk) : GdkWindowState(0); }

// Runs a read only once the widgets are fetched; a gone window answers its error.
template <class F>
PageAnswer query(const PageCall& call, F&& read) {
    auto w = widgets(call);
    if (!w) return w.error();
    return read(w.value());
}

// Every query that needs only the widgets is one line in this table.
#define WINDOW_QUERY(fn, ...) \
    PageAnswer fn(const PageCall& call) { return query(call, [&](const Widgets& w) -> PageAnswer { __VA_ARGS__ }); }

// Each WINDOW_QUERY line becomes a handler whose body sees the widgets as w and the call by
// reference; a window without a title answers "".
WINDOW_QUERY(title, return nlohmann::json(gtk_window_get_title(w.window) ? gtk_window_get_title(w.window) : "");)
WINDOW_QUERY(scale_factor, return nlohmann::json(static_cast<double>(w.scale));)
WINDOW_QUERY(is_visible, return nlohmann::json(static_cast<bool>(gtk_widget_get_visible(w.widget)));)
WINDOW_QUERY(is_focused, return nlohmann::json(static_cast<bool>(gtk_window_is_active(w.window)));)
WINDOW_QUERY(is_enabled, return nlohmann::json(static_cast<bool>(gtk_widget_is_sensitive(w.widget)));)
WINDOW_QUERY(is_decorated, return nlohmann::json(static_cast<bool>(gtk_window_get_decorated(w.window)));)
WINDOW_QUERY(is_resizable, return nlohmann::json(static_cast<bool>(gtk_window_get_resizable(w.window)));)
// GTK 3 cannot take minimisation away from a normal window: the window
// manager offers it to every one.
WINDOW_QUERY(is_minimizable,
             return nlohmann::json(gtk_window_get_type_hint(w.window) == GDK_WINDOW_TYPE_HINT_NORMAL);)
// Window managers offer maximisation to the windows that may be resized.
WINDOW_QUERY(is_maximizable, return nlohmann::json(static_cast<bool>(gtk_window_get_resizable(w.window)));)
WINDOW_QUERY(is_closable, return nlohmann::json(static_cast<bool>(gtk_window_get_deletable(w.window)));)
WINDOW_QUERY(is_minimized, return nlohmann::json((state_of(w) & GDK_WINDOW_STATE_ICONIFIED) != 0);)
WINDOW_QUERY(is_maximized, return nlohmann::json(static_cast<bool>(gtk_window_is_maximized(w.window)));)
WINDOW_QUERY(is_fullscreen, return nlohmann::json((state_of(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0);)
WINDOW_QUERY(is_always_on_top, return nlohmann::json((state_of(w) & GDK_WINDOW_STATE_ABOVE) != 0 ||
                                                     call.window.always_on_top());)
WINDOW_QUERY(inner_position, {
    int x = 0, y = 0;
    if (w.gdk) gdk_window_get_origin(w.gdk, &x, &y);
    else gtk_window_get_position(w.window, &x, &y);
    return point(x * w.scale, y * w.scale);
})
WINDOW_QUERY(current_monitor, {
    GdkDisplay* display = gtk_widget_get_display(w.widget);
    GdkMonitor* monitor = w.gdk ? gdk_display_get_monitor_at_window(display, w.gdk) : gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    return monitor_json(monitor);
})
WINDOW_QUERY(primary_monitor, {
    GdkDisplay* display = gtk_widget_get_display(w.widget);
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // X servers without RandR's primary output name none; the first then
    // stands for it, as GDK itself does for placing windows.
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    return monitor_json(monitor);
})
WINDOW_QUERY(available_monitors, {
    GdkDisplay* display = gtk_widget_get_display(w.widget);
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
        list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return list;
})
WINDOW_QUERY(cursor_position, {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w.widget));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return call.error("no pointer");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return point(x * w.scale, y * w.scale);
})
#undef WINDOW_QUERY

PageAnswer monitor_from_point(const PageCall& call) {
    ArgReader in = call.reader();
    // The point is in physical pixels, bounded to plus or minus ten million.
    const double x = in.number("x", -1e7, 1e7);
    const double y = in.number("y", -1e7, 1e7);
    if (!in.ok()) return in.error();
    // Arguments are checked before the window, so a bad argument is reported first.
    return query(call, [&](const Widgets& w) -> PageAnswer {
        GdkDisplay* display = gtk_widget_get_display(w.widget);
        for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
            GdkMonitor* monitor = gdk_display_get_monitor(display, i);
            const int scale = gdk_monitor_get_scale_factor(monitor);
            GdkRectangle area{};
            // Each monitor's bounds are scaled by its own factor; the range is half-open, so with
            // monitors at 0 to 1920 and 1920 to 3840 the point x = 1920 belongs to the second.
            gdk_monitor_get_geometry(monitor, &area);
            // GDK would answer the nearest monitor for a point on none.
            if (x >= area.x * scale && x < (area.x + area.width) * scale && y >= area.y * scale &&
                y < (area.y + area.height) * scale)
                return monitor_json(monitor);
        }
        // A point on no monitor answers null.
        return nlohmann::json(nullptr);
    });
}

PageAnswer outer_position(const PageCall& call) {
    // The window reports these itself and they are passed on without scaling here.
    auto position = call.window.outer_position();
    if (!position) return call.error(position.error().message);
    return point(position.value().x, position.value().y);
}

PageAnswer outer_size(const PageCall& call) {
    auto size = call.window.outer_size();
    if (!size) return call.error(size.error().message);
    // The window's width and height are cast to int for the answer.
    return extent(static_cast<int>(size.value().width), static_cast<int>(size.value().height));
}

PageAnswer inner_size(const PageCall& call) {
    auto size = call.window.inner_size();
    if (!size) return call.error(size.error().message);
    return extent(static_cast<int>(size.value().width), static_cast<int>(size.value().height));
}

PageAnswer theme(const PageCall& call) { return nlohmann::json(call.app.theme()); }

// The labels of every window of the program, not only the caller's.
PageAnswer get_all(const PageCall& call) { return nlohmann::json(call.app.window_labels()); }

// Actions.

template <void (*Act)(GtkWindow*)>
PageAnswer action(const PageCall& call) {
    // Act is a template argument, so one handler is stamped out per function, GTK's own included,
    // with no per-call state.
    auto w = widgets(call);
    if (!w) return w.error();
    Act(w.value().window);
    return nlohmann::json(nullptr);
}

// Hides without destroying, so the window can be shown again.
void hide(GtkWindow* window) { gtk_widget_hide(GTK_WIDGET(window)); }
void toggle_maximize(GtkWindow* window) {
    // Chooses by the current state, so repeated calls alternate.
    if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
    else gtk_window_maximize(window);
}

PageAnswer close(const PageCall& call) {
    // The same path as the system's close command, so the window's own
    // close handling (close to tray) decides.
    call.window.request_close();
    return nlohmann::json(nullptr);
}

PageAnswer set_size(const PageCall& call) {
    ArgReader in = call.reader();
    // Physical pixels from 1 to 32767.
    const double width = in.number("width", 1, 32767);
    const double height = in.number("height", 1, 32767);
    if (!in.ok()) return in.error();
    // The window is looked up only after the arguments pass.
    auto w = widgets(call);
    if (!w) return w.error();
    const int scale = w.value().scale;
    // GTK takes logical units, so physical pixels are divided by the scale: 1001 at scale 2 gives
    // 500, that is 1000 physical; 1 at scale 2 gives 0 and is raised to 1.
    gtk_window_resize(w.value().window, std::max(1, static_cast<int>(width) / scale),
                      std::max(1, static_cast<int>(height) / scale));
    return nlohmann::json(nullptr);
}

PageAnswer start_dragging(const PageCall& call) {
    auto w = widgets(call);
    if (!w) return w.error();
    // A drag starts from the pointer's current place, with the primary
    // button, as the page's own title bar asks on a press.
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w.value().widget));
    // Without a default seat or pointer device no drag can start, and the call fails.
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return call.error("no pointer");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // Button 1 and the current time, as no press event is at hand.
    gtk_window_begin_move_drag(w.value().window, 1, x, y, GDK_CURRENT_TIME);
    return nlohmann::json(nullptr);
}

// Actions go through GTK, or through request_close for window.close, rather than tearing the
// window down.
constexpr PageOperation OPERATIONS[] = {
    {"window.title", title},
    {"window.theme", theme},
    {"window.innerPosition", inner_position},
    {"window.outerPosition", outer_position},
    {"window.innerSize", inner_size},
    {"window.outerSize", outer_size},
    {"window.scaleFactor", scale_factor},
    {"window.currentMonitor", current_monitor},
    {"window.primaryMonitor", primary_monitor},
    {"window.availableMonitors", available_monitors},
    {"window.monitorFromPoint", monitor_from_point},
    {"window.cursorPosition", cursor_position},
    {"window.getAll", get_all},
    {"window.isFocused", is_focused},
    {"window.isVisible", is_visible},
    {"window.isEnabled", is_enabled},
    {"window.isDecorated", is_decorated},
    {"window.isResizable", is_resizable},
    {"window.isMinimizable", is_minimizable},
    {"window.isMaximizable", is_maximizable},
    {"window.isClosable", is_closable},
    {"window.isMinimized", is_minimized},
    {"window.isMaximized", is_maximized},
    {"window.isFullscreen", is_fullscreen},
    {"window.isAlwaysOnTop", is_always_on_top},
    {"window.close", close},
    {"window.hide", action<hide>},
    {"window.minimize", action<gtk_window_iconify>},
    {"window.maximize", action<gtk_window_maximize>},
    {"window.unmaximize", action<gtk_window_unmaximize>},
    {"window.toggleMaximize", action<toggle_maximize>},
    {"window.setSize", set_size},
    {"window.startDragging", start_dragging},
};

}  // namespace

std::span<const PageOperation> window_operations() { return OPERATIONS; }

}  // namespace velna::shell::gtk
