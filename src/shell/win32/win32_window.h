// One top-level Win32 window with its web host. Created and destroyed on the
// user-interface thread; its operations may be called from any thread (see
// shell/window.h). The page bridge state of the window (its page listeners)
// lives here too, touched only on the user-interface thread.
//
// Pixels: the process is per-monitor DPI aware, so every coordinate Win32
// gives or takes is physical; logical sizes are physical ones divided by
// the window's DPI / 96.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/win32/icon.h"
#include "shell/win32/web_host.h"
#include "shell/window.h"

namespace velna::shell::win32 {

class Win32App;

class Win32Window final : public Window {
public:
    Win32Window(Win32App& app, const WindowOptions& options);
    ~Win32Window() override;

    // Creates the window and its web host and starts the page load.
    // User-interface thread only.
    Result<void> build(WebHostFactory& hosts);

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
    HWND hwnd() const { return hwnd_; }
    WebHost* web_host() const { return host_.get(); }
    // The address of the document that runs in the window now: set when a
    // load commits, "" before the first one. Page calls are judged by it.
    const std::string& page_uri() const { return page_uri_; }
    std::map<uint64_t, std::string>& page_listeners() { return page_listeners_; }
    // Asks for a close as the system's close command would.
    void request_close();
    // Whether an overlay is set on the taskbar button now (tests).
    bool has_overlay() const { return overlay_.get() != nullptr; }
    double dpi_scale() const;

    // The procedure of the window class (register_window_class).
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

private:
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
    void dispatch(WindowEventKind kind);
    void apply_overlay();
    DWORD style() const;
    DWORD ex_style() const;
    // The outer size in physical pixels for an inner size in logical ones.
    SIZE outer_for_inner(LogicalSize inner) const;

    Win32App& app_;
    WindowOptions options_;
    HWND hwnd_ = nullptr;
    std::unique_ptr<WebHost> host_;
    std::string page_uri_;
    std::map<uint64_t, std::string> page_listeners_;
    std::mutex handler_mutex_;
    std::function<void(WindowEvent&)> handler_;
    IconHandle icon_small_;
    IconHandle icon_big_;
    IconHandle overlay_;
    bool shown_once_ = false;
    std::atomic<bool> gone_{false};
};

// Registers the class of the program's windows. User-interface thread, once.
Result<void> register_window_class();

}  // namespace velna::shell::win32
