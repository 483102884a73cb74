// A top-level window hosting one web view, as the program sees it.
//
// Contract:
// - Every operation may be called from any thread. Requests (show, hide,
//   move...) are carried out on the user-interface thread in the order they
//   were asked for; queries post to that thread and wait for its answer (they
//   run directly when already on it). Requests and queries return an Error
//   once the window has been destroyed.
// - Positions and outer sizes are physical desktop pixels; the sizes the
//   program chooses (inner size, minimum size) are logical pixels.
// - The window-event handler runs on the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/result.h"

namespace velna::shell {

struct Image;

struct LogicalSize {
    double width = 0;
    double height = 0;
};

struct PhysicalPosition {
    int32_t x = 0;
    int32_t y = 0;
};

struct PhysicalSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

struct Monitor {
    PhysicalPosition position;  // top-left corner on the desktop
    PhysicalSize size;
    double scale_factor = 1.0;
};

// What a page's request for a new window is answered with.
enum class NewWindowDecision { Allow, Deny };

// Options fixed when a window is created. Defaults are the shell's own.
struct WindowOptions {
    std::string label;
    std::string url;  // absolute https address of the page
    std::string title;
    bool visible = true;
    bool decorations = true;
    bool shadow = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool resizable = true;
    bool focused = true;  // focus when first shown
    // When off, files dropped on the window reach the page as ordinary
    // drag-and-drop events instead of being handled by the shell.
    bool drag_drop_handler = true;
    LogicalSize inner_size{800, 600};
    std::optional<LogicalSize> min_inner_size;

    // Called on the user-interface thread when the page asks for a new window
    // (a link with a target, or window.open), with the requested address as
    // the engine's URL parser normalised it (scheme in lower case). On Deny no
    // window of any kind is created and the requesting page stays as it is.
    // Unset: the shell's default.
    std::function<NewWindowDecision(const std::string& url)> on_new_window;
    // Called on the user-interface thread when the page's document title
    // changes. Unset: the shell keeps the window title it was given.
    std::function<void(const std::string& title)> on_document_title;

    // The page's zoom at creation (shell/zoom.h's range; 1.0 is the page's
    // own size).
    double zoom_level = 1.0;
    // When on, Ctrl + plus, Ctrl + minus, Ctrl + 0 and Ctrl + wheel zoom the
    // page, and those keys no longer reach it. Off: the page keeps its zoom.
    bool zoom_keys = false;
    // Called on the user-interface thread with the new level after the user
    // has zoomed the page.
    std::function<void(double level)> on_zoom_changed;
    // When on, Ctrl + W asks for a close as the system's close command does
    // (a CloseRequested event the handler may prevent).
    bool close_key = false;
    // Called on the user-interface thread for Ctrl + Q. Unset: the key goes
    // to the page like any other.
    std::function<void()> on_quit_key;
};

enum class WindowEventKind {
    CloseRequested,
    Moved,
    Resized,
    Focused,
    Unfocused,
    Destroyed,
};

class WindowEvent {
public:
    explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
    WindowEventKind kind() const { return kind_; }
    // Only meaningful for CloseRequested: the window is then not destroyed.
    void prevent_close() { prevented_ = true; }
    bool close_prevented() const { return prevented_; }

private:
    WindowEventKind kind_;
    bool prevented_ = false;
};

class Window {
public:
    virtual ~Window() = default;

    virtual std::string label() const = 0;

    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> unminimize() = 0;
    virtual Result<void> set_focus() = 0;
    virtual Result<void> set_title(const std::string& title) = 0;
    virtual Result<void> set_position(PhysicalPosition position) = 0;
    virtual Result<void> set_size(LogicalSize inner) = 0;
    // A 32 x 32 RGBA image (rows top to bottom) shown as the window's icon;
    // nullopt restores the application icon.
    virtual Result<void> set_icon(const std::optional<std::vector<uint8_t>>& rgba) = 0;
    // The small image over the window's taskbar button (a 32 x 32 RGBA
    // image, rows top to bottom); nullopt takes it away. Fails at once,
    // without touching the window, on a desktop whose taskbar has no
    // overlays (Linux): the caller then shows the badge its own way.
    virtual Result<void> set_overlay_icon(const std::optional<Image>& badge) = 0;

    virtual Result<bool> is_visible() = 0;
    virtual Result<PhysicalPosition> outer_position() = 0;
    virtual Result<PhysicalSize> outer_size() = 0;
    virtual Result<PhysicalSize> inner_size() = 0;
    virtual Result<std::optional<Monitor>> current_monitor() = 0;
    virtual Result<double> scale_factor() = 0;
    // The address of the page the window currently shows.
    virtual Result<std::string> url() = 0;

    // Replaces the window-event handler. The handler runs on the
    // user-interface thread; for CloseRequested it may prevent the close.
    virtual void on_window_event(std::function<void(WindowEvent&)> handler) = 0;
};

using WindowPtr = std::shared_ptr<Window>;

}  // namespace velna::shell
