/*
 * Answers a page's named operations with JSON text. Application facts come from the config. Window
 * queries and actions run on the given Win32Window and its handle. A name outside this set yields
 * nullopt rather than an error. Every window.* operation first needs the window to still have a
 * handle.
 */
#include "shell/win32/page_operations.h"

#include <cmath>

#include "shell/win32/win32_window.h"

namespace velna::shell::win32 {

namespace {
// dump() gives compact JSON, so a string answer comes back quoted and escaped.
std::string json_text(const nlohmann::json& value) { return value.dump(); }
// Actions with nothing to report answer JSON null.
const std::string NULL_ANSWER = "null";
}  // namespace

std::optional<Result<std::string>> run_page_operation(const ShellConfig& config, Win32Window& window,
                                                      const std::string& op, const nlohmann::json& args) {
    if (op == "app.getName") return json_text(config.product_name);
    if (op == "app.getVersion") return json_text(config.version);
    if (op == "app.getIdentifier") return json_text(config.identifier);

    // With position 0, rfind only tests the prefix. Names without "window." are turned away before
    // the handle is looked at.
    if (op.rfind("window.", 0) != 0) return std::nullopt;
    HWND hwnd = window.hwnd();
    // Without a handle, every window.* name fails, including names this function does not know.
    if (!hwnd) return Result<std::string>(Error{"window is gone"});

    if (op == "window.isVisible") return json_text(static_cast<bool>(IsWindowVisible(hwnd)));
    if (op == "window.isMaximized") return json_text(static_cast<bool>(IsZoomed(hwnd)));
    if (op == "window.scaleFactor") return json_text(window.dpi_scale());
    if (op == "window.innerSize") {
        RECT client{};
        GetClientRect(hwnd, &client);
        // The client rectangle starts at 0,0, so right and bottom give its size.
        return json_text(nlohmann::json{{"width", client.right}, {"height", client.bottom}});
    }
    if (op == "window.close") {
        // The same path as the system's close command, so the window's own
        // close handling (close to tray) decides.
        window.request_close();
        return NULL_ANSWER;
    }
    if (op == "window.hide") {
        ShowWindow(hwnd, SW_HIDE);
        return NULL_ANSWER;
    }
    if (op == "window.minimize") {
        ShowWindow(hwnd, SW_MINIMIZE);
        return NULL_ANSWER;
    }
    if (op == "window.maximize") {
        ShowWindow(hwnd, SW_MAXIMIZE);
        return NULL_ANSWER;
    }
    if (op == "window.unmaximize") {
        // Restores only from the maximised state, so this does not bring back a minimised window.
        if (IsZoomed(hwnd)) ShowWindow(hwnd, SW_RESTORE);
        return NULL_ANSWER;
    }
    if (op == "window.toggleMaximize") {
        ShowWindow(hwnd, IsZoomed(hwnd) ? SW_RESTORE : SW_MAXIMIZE);
        return NULL_ANSWER;
    }
    if (op == "window.setSize") {
        auto width = args.find("width");
        auto height = args.find("height");
        // A missing field and a non-numeric one get the same error.
        if (width == args.end() || height == args.end() || !width->is_number() || !height->is_number())
            return Result<std::string>(Error{"width and height must be numbers"});
        const double w = width->get<double>();
        const double h = height->get<double>();
        // NaN and infinity fail isfinite. The range is checked on the values the page sent, before
        // set_size.
        if (!std::isfinite(w) || !std::isfinite(h) || w < 1 || h < 1 || w > 32767 || h > 32767)
            return Result<std::string>(Error{"size out of range"});
        // set_size's own error is passed through unchanged.
        if (auto resized = window.set_size(LogicalSize{w, h}); !resized) return Result<std::string>(resized.error());
        return NULL_ANSWER;
    }
    if (op == "window.startDragging") {
        // The page's own title bar asks on a press of the primary button:
        // the system moves the window as it does from a caption, once this
        // call has been answered.
        ReleaseCapture();
        // Posting rather than sending lets this call return its answer first. Releasing capture
        // first lets the system's caption drag take the mouse.
        PostMessageW(hwnd, WM_NCLBUTTONDOWN, HTCAPTION, 0);
        return NULL_ANSWER;
    }
    // An unknown window.* name on a live window also yields nullopt.
    return std::nullopt;
}

}  // namespace velna::shell::win32
