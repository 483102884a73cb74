/*
 * Answers one named operation for the calling window as JSON text, as an Error, or as nullopt when
 * the name is not handled here, so that the caller can look elsewhere. The "app." names read the
 * shell's configuration and need no window. Every "window." name acts on the window's GtkWindow
 * and fails with "window is gone" once that window no longer exists. Sizes read from GTK are in
 * logical units and are multiplied by the widget's scale factor before they are returned.
 */
#include "shell/gtk/page_operations.h"

#include <gtk/gtk.h>

#include <cmath>

#include "shell/gtk/gtk_app.h"
#include "shell/gtk/gtk_window.h"

namespace velna::shell::gtk {

namespace {
std::string json_text(const nlohmann::json& value) { return value.dump(); }

bool is_maximized(GtkWindow* window) { return gtk_window_is_maximized(window); }
}  // namespace

std::optional<Result<std::string>> run_page_operation(GtkShellApp& app, GtkShellWindow& window,
                                                      const std::string& op, const nlohmann::json& args) {
    const ShellConfig& config = app.config();
    if (op == "app.getName") return json_text(config.product_name);
    if (op == "app.getVersion") return json_text(config.version);
    if (op == "app.getIdentifier") return json_text(config.identifier);

    GtkWindow* gtk_window = window.gtk_window();
    // This test comes before the window check, so a name that does not start with "window." yields
    // nullopt even when the window is gone, and never the "window is gone" error.
    if (op.rfind("window.", 0) != 0) return std::nullopt;
    if (!gtk_window) return Result<std::string>(Error{"window is gone"});
    // GTK measures in logical units, so this factor turns them into device pixels.
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(gtk_window));

    if (op == "window.isVisible") return json_text(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(gtk_window))));
    if (op == "window.isMaximized") return json_text(is_maximized(gtk_window));
    if (op == "window.scaleFactor") return json_text(static_cast<double>(scale));
    if (op == "window.innerSize") {
        int w = 0, h = 0;
        gtk_window_get_size(gtk_window, &w, &h);
        // A window of 800 by 600 logical units at scale 2 is reported as 1600 by 1200.
        return json_text(nlohmann::json{{"width", w * scale}, {"height", h * scale}});
    }
    if (op == "window.close") {
        // The same path as the system's close command, so the window's own
        // close handling (close to tray) decides.
        window.request_close();
        // "null" is the JSON text of an answer that carries no value.
        return std::string("null");
    }
    if (op == "window.hide") {
        gtk_widget_hide(GTK_WIDGET(gtk_window));
        return std::string("null");
    }
    if (op == "window.minimize") {
        gtk_window_iconify(gtk_window);
        return std::string("null");
    }
    if (op == "window.maximize") {
        gtk_window_maximize(gtk_window);
        return std::string("null");
    }
    if (op == "window.unmaximize") {
        gtk_window_unmaximize(gtk_window);
        return std::string("null");
    }
    if (op == "window.toggleMaximize") {
        if (is_maximized(gtk_window)) gtk_window_unmaximize(gtk_window);
        else gtk_window_maximize(gtk_window);
        return std::string("null");
    }
    if (op == "window.setSize") {
        auto width = args.find("width");
        auto height = args.find("height");
        // Both fields must be present and be JSON numbers, so a string such as "800" is refused.
        if (width == args.end() || height == args.end() || !width->is_number() || !height->is_number())
            return Result<std::string>(Error{"width and height must be numbers"});
        const double w = width->get<double>();
        const double h = height->get<double>();
        // NaN and infinity are refused, and so is any size outside 1 to 32767; the cast below then
        // truncates, so 640.9 becomes 640.
        if (!std::isfinite(w) || !std::isfinite(h) || w < 1 || h < 1 || w > 32767 || h > 32767)
            return Result<std::string>(Error{"size out of range"});
        gtk_window_resize(gtk_window, static_cast<int>(w), static_cast<int>(h));
        return std::string("null");
    }
    if (op == "window.startDragging") {
        // A drag starts from the pointer's current place, with the primary
        // button, as the page's own title bar asks on a press.
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(gtk_window));
        GdkSeat* seat = gdk_display_get_default_seat(display);
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return Result<std::string>(Error{"no pointer"});
        int x = 0, y = 0;
        // With no screen asked for, the position comes back in root-window coordinates, the frame
        // that gtk_window_begin_move_drag expects.
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(gtk_window, 1, x, y, GDK_CURRENT_TIME);
        return std::string("null");
    }
    // Any other "window." name is also left to the caller.
    return std::nullopt;
}

}  // namespace velna::shell::gtk
