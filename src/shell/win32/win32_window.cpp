/*
 * Builds one top-level window that hosts a web view and turns its window messages into events.
 * register_window_class must run before build. build passes this as the creation parameter, so
 * window_proc binds the object at WM_NCCREATE; it then sizes the window for its monitor's DPI,
 * creates the web host and navigates. Every getter and setter runs its work through run_on_ui and
 * returns gone once hwnd_ is null. handle sends events to the single handler_, closes only through
 * a CloseRequested that nobody prevented, and at WM_DESTROY releases the host and tells the app
 * last.
 */
#include "shell/win32/win32_window.h"

#include <shobjidl.h>
#include <windowsx.h>

#include <algorithm>
#include <cmath>

#include "shell/tray.h"
#include "shell/win32/dpi.h"
#include "shell/win32/resources.h"
#include "shell/win32/ui_thread.h"
#include "shell/win32/wide.h"
#include "shell/win32/win32_app.h"

namespace velna::shell::win32 {

namespace {

// Registered by register_window_class and named by build.
constexpr wchar_t WINDOW_CLASS[] = L"VelnaChatWindow";
// The width of the band along a frameless window's edges in which the
// pointer resizes it, in logical pixels.
constexpr int RESIZE_BORDER = 6;

// Returned by every call made after WM_DESTROY cleared hwnd_.
Error gone() { return Error{"window is gone"}; }

int to_physical(double logical, double scale) {
    const double value = logical * scale;
    if (!std::isfinite(value) || value < 1) return 1;
    if (value > 32767) return 32767;
    return static_cast<int>(std::lround(value));
}

}  // namespace

// An existing class counts as success, so a second call is harmless.
Result<void> register_window_class() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = Win32Window::window_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    window_class.lpszClassName = WINDOW_CLASS;
    // The application icon group of the executable's resources, where the
    // build linked them; Windows' default otherwise.
    window_class.hIcon = LoadIconW(window_class.hInstance, MAKEINTRESOURCEW(APPLICATION_ICON_ID));
    // The same icon handle serves both sizes, and Windows picks the image it draws at each.
    window_class.hIconSm = window_class.hIcon;
    if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return Error{"cannot register the window class: " + system_message(GetLastError())};
    return {};
}

// options are copied; app_ is only a reference, so the app must outlive the window.
Win32Window::Win32Window(Win32App& app, const WindowOptions& options) : app_(app), options_(options) {}

Win32Window::~Win32Window() = default;

// For example, a decorated window that is not resizable is WS_OVERLAPPEDWINDOW without
// WS_THICKFRAME and WS_MAXIMIZEBOX, which leaves the caption, system menu and minimise box.
DWORD Win32Window::style() const {
    DWORD style = WS_CLIPCHILDREN;
    if (options_.decorations) {
        style |= WS_OVERLAPPEDWINDOW;
        if (!options_.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
    } else {
        // A popup has no frame or title bar. The system menu and the
        // minimise and maximise boxes stay in the style, invisible, so that
        // the taskbar button's menu and the keyboard can still minimise,
        // maximise and close it; a resizable one keeps its sizing frame,
        // which WM_NCCALCSIZE folds into the client area.
        style |= WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX;
        if (options_.resizable) style |= WS_THICKFRAME | WS_MAXIMIZEBOX;
    }
    return style;
}

DWORD Win32Window::ex_style() const {
    DWORD ex = 0;
    if (options_.always_on_top) ex |= WS_EX_TOPMOST;
    // A tool window has no taskbar button and no place in Alt+Tab.
    if (options_.skip_taskbar) ex |= WS_EX_TOOLWINDOW;
    else ex |= WS_EX_APPWINDOW;
    // Paired with the WM_MOUSEACTIVATE case, so a window created without focus does not take it
    // from clicks either.
    if (!options_.focused) ex |= WS_EX_NOACTIVATE;
    return ex;
}

// Before the window exists the system DPI is used; 144 DPI, for example, gives 1.5.
double Win32Window::dpi_scale() const { return hwnd_ ? window_dpi(hwnd_) / 96.0 : system_dpi() / 96.0; }

// A frameless window's client area is the whole window, so its outer size is the inner size. For a
// decorated one the frame is added at the window's DPI, with 1.5 passed back as 144.
SIZE Win32Window::outer_for_inner(LogicalSize inner) const {
    const double scale = dpi_scale();
    RECT rect{0, 0, to_physical(inner.width, scale), to_physical(inner.height, scale)};
    if (options_.decorations) adjust_window_rect(rect, style(), ex_style(), static_cast<UINT>(scale * 96 + 0.5));
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

Result<void> Win32Window::build(WebHostFactory& hosts) {
    const std::wstring title = widen(options_.title);
    // this travels as lpCreateParams; window_proc stores hwnd_ before CreateWindowExW returns.
    hwnd_ = CreateWindowExW(ex_style(), WINDOW_CLASS, title.c_str(), style(), CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!hwnd_) return Error{"cannot create the window: " + system_message(GetLastError())};
    // The size is set once the window exists, in the DPI of the monitor it
    // landed on.
    const SIZE outer = outer_for_inner(options_.inner_size);
    // SWP_NOMOVE keeps the position CW_USEDEFAULT chose.
    SetWindowPos(hwnd_, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

    WebHostOptions host_options;
    host_options.label = options_.label;
    host_options.transparent = options_.transparent;
    host_options.page_script = app_.page_script_for(options_.label);
    WebHostEvents events;
    // The app handles each page call for this window; the second argument is ignored.
    events.on_call = [this](const std::string& message, const std::string&) {
        return app_.handle_page_call(*this, message);
    };
    events.on_commit = [this](const std::string& url) {
        // A committed load is a new document: calls are judged by its
        // address from now on, and the old document's listeners go.
        page_uri_ = url;
        page_listeners_.clear();
    };
    events.on_title = [this](const std::string& title) {
        if (options_.on_document_title) options_.on_document_title(title);
    };
    events.on_new_window = [this](const std::string& url) {
        if (!options_.on_new_window) return false;
        // As on Linux, a window with a rule never gets a second engine
        // window: the rule's answer only decides what else happens.
        options_.on_new_window(url);
        return false;
    };
    // Every navigation is allowed.
    events.on_navigation = [](const std::string&) { return true; };
    auto host = hosts.create(hwnd_, host_options, std::move(events));
    if (!host) {
        // gone_ is set before the window is destroyed, so the object reads as gone from then on.
        gone_.store(true);
        HWND hwnd = hwnd_;
        hwnd_ = nullptr;
        DestroyWindow(hwnd);
        return Error{"cannot create the web view: " + host.error().message};
    }
    host_ = std::move(host.value());
    RECT client{};
    GetClientRect(hwnd_, &client);
    // The host fills the client area before the first page loads; WM_SIZE keeps it that way
    // afterwards.
    host_->resize(client);
    if (auto loaded = host_->navigate(options_.url); !loaded) return loaded.error();
    if (options_.visible) {
        ShowWindow(hwnd_, options_.focused ? SW_SHOW : SW_SHOWNOACTIVATE);
        shown_once_ = true;
    }
    return {};
}

void Win32Window::request_close() {
    // Goes through WM_CLOSE, so the handler can still prevent the close.
    if (hwnd_) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
}

Result<void> Win32Window::show() {
    return run_on_ui([this]() -> Result<void> {
        if (!hwnd_) return gone();
        // An already visible window is left alone: it is neither raised nor focused.
        if (IsWindowVisible(hwnd_)) return {};
        // A window created without focus is shown without taking it, and
        // an always-on-top one is put back on top without activation.
        ShowWindow(hwnd_, options_.focused ? SW_SHOW : SW_SHOWNOACTIVATE);
        if (options_.always_on_top)
            SetWindowPos(hwnd_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        shown_once_ = true;
        return {};
    });
}

Result<void> Win32Window::hide() {
    return run_on_ui([this]() -> Result<void> {
        if (!hwnd_) return gone();
        ShowWindow(hwnd_, SW_HIDE);
        return {};
    });
}

Result<void> Win32Window::unminimize() {
    return run_on_ui([this]() -> Result<void> {
        if (!hwnd_) return gone();
        // SW_RESTORE activates, so a window created without focus is shown without activation
        // instead.
        if (IsIconic(hwnd_)) ShowWindow(hwnd_, options_.focused ? SW_RESTORE : SW_SHOWNOACTIVATE);
        return {};
    });
}

Result<void> Win32Window::set_focus() {
    return run_on_ui([this]() -> Result<void> {
        if (!hwnd_) return gone();
        // A hidden window is refused before the foreground is asked for.
        if (!IsWindowVisible(hwnd_)) return Error{"window is hidden"};
        // Windows gives the foreground only to a process the user is
        // working with; a second launch allows it before it hands over.
        BringWindowToTop(hwnd_);
        if (!SetForegroundWindow(hwnd_)) return Error{"the system refused the focus"};
        return {};
    });
}

Result<void> Win32Window::set_title(const std::string& title) {
    // The title is copied into the job, so the caller's string need not outlive it.
    return run_on_ui([this, title]() -> Result<void> {
        if (!hwnd_) return gone();
        SetWindowTextW(hwnd_, widen(title).c_str());
        return {};
    });
}

Result<void> Win32Window::set_position(PhysicalPosition position) {
    return run_on_ui([this, position]() -> Result<void> {
        if (!hwnd_) return gone();
        // The position is the outer top-left corner in physical pixels.
        if (!SetWindowPos(hwnd_, nullptr, position.x, position.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE))
            return Error{"cannot move the window: " + system_message(GetLastError())};
        return {};
    });
}

Result<void> Win32Window::set_size(LogicalSize inner) {
    return run_on_ui([this, inner]() -> Result<void> {
        if (!hwnd_) return gone();
        // The logical inner size is converted at the window's current DPI.
        const SIZE outer = outer_for_inner(inner);
        if (!SetWindowPos(hwnd_, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE))
            return Error{"cannot resize the window: " + system_message(GetLastError())};
        return {};
    });
}

Result<void> Win32Window::set_icon(const std::optional<std::vector<uint8_t>>& rgba) {
    return run_on_ui([this, rgba]() -> Result<void> {
        if (!hwnd_) return gone();
        if (!rgba) {
            // Back to the class's icon, the application's.
            SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, 0);
            SendMessageW(hwnd_, WM_SETICON, ICON_BIG, 0);
            icon_small_.reset();
            icon_big_.reset();
            return {};
        }
        // The pixels are checked as a 32 x 32 RGBA image; the big icon is made at that size and
        // the small one is scaled to the system's small-icon width.
        const Image image{TRAY_IMAGE_SIZE, TRAY_IMAGE_SIZE, *rgba};
        if (!is_tray_image(image)) return Error{"icon must be 32 x 32 RGBA"};
        IconHandle big(icon_from_image(image));
        IconHandle small(icon_from_image(scale_image(image, static_cast<uint32_t>(GetSystemMetrics(SM_CXSMICON)))));
        if (!big.get() || !small.get()) return Error{"cannot make the icon"};
        SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big.get()));
        SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small.get()));
        // The window uses the handles until it is given others.
        icon_big_ = std::move(big);
        icon_small_ = std::move(small);
        return {};
    });
}

Result<void> Win32Window::set_overlay_icon(const std::optional<Image>& badge) {
    return run_on_ui([this, badge]() -> Result<void> {
        if (!hwnd_) return gone();
        IconHandle icon;
        // No badge leaves icon empty, which clears the overlay.
        if (badge) {
            if (!is_tray_image(*badge)) return Error{"the overlay is not 32 x 32 RGBA"};
            icon.reset(icon_from_image(*badge));
            if (!icon.get()) return Error{"cannot make the overlay icon"};
        }
        overlay_ = std::move(icon);
        // The taskbar may not have made the window's button yet (a hidden
        // window has none); the overlay is applied again when it has.
        apply_overlay();
        return {};
    });
}

void Win32Window::apply_overlay() {
    if (!hwnd_) return;
    // The taskbar interface may be unavailable, and then nothing happens; the description is
    // empty.
    if (ITaskbarList3* taskbar = app_.taskbar()) taskbar->SetOverlayIcon(hwnd_, overlay_.get(), L"");
}

Result<bool> Win32Window::is_visible() {
    return run_on_ui([this]() -> Result<bool> {
        if (!hwnd_) return gone();
        return static_cast<bool>(IsWindowVisible(hwnd_));
    });
}

Result<PhysicalPosition> Win32Window::outer_position() {
    return run_on_ui([this]() -> Result<PhysicalPosition> {
        if (!hwnd_) return gone();
        RECT rect{};
        if (!GetWindowRect(hwnd_, &rect)) return Error{"cannot read the window's place"};
        return PhysicalPosition{rect.left, rect.top};
    });
}

Result<PhysicalSize> Win32Window::outer_size() {
    return run_on_ui([this]() -> Result<PhysicalSize> {
        if (!hwnd_) return gone();
        RECT rect{};
        if (!GetWindowRect(hwnd_, &rect)) return Error{"cannot read the window's size"};
        // Negative extents are clamped to 0 before the cast, so they cannot wrap to huge unsigned
        // values.
        return PhysicalSize{static_cast<uint32_t>(std::max<LONG>(0, rect.right - rect.left)),
                            static_cast<uint32_t>(std::max<LONG>(0, rect.bottom - rect.top))};
    });
}

Result<PhysicalSize> Win32Window::inner_size() {
    return run_on_ui([this]() -> Result<PhysicalSize> {
        if (!hwnd_) return gone();
        RECT rect{};
        if (!GetClientRect(hwnd_, &rect)) return Error{"cannot read the window's size"};
        // A client rectangle always starts at 0, 0, so right and bottom are the size.
        return PhysicalSize{static_cast<uint32_t>(std::max<LONG>(0, rect.right)),
                            static_cast<uint32_t>(std::max<LONG>(0, rect.bottom))};
    });
}

Result<std::optional<Monitor>> Win32Window::current_monitor() {
    return run_on_ui([this]() -> Result<std::optional<Monitor>> {
        if (!hwnd_) return gone();
        HMONITOR monitor = MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST);
        MONITORINFO info{};
        info.cbSize = sizeof info;
        // A monitor that cannot be read gives an empty answer rather than an error.
        if (!monitor || !GetMonitorInfoW(monitor, &info)) return std::optional<Monitor>{};
        Monitor answer;
        answer.position = {info.rcMonitor.left, info.rcMonitor.top};
        answer.size = {static_cast<uint32_t>(info.rcMonitor.right - info.rcMonitor.left),
                       static_cast<uint32_t>(info.rcMonitor.bottom - info.rcMonitor.top)};
        // For example, a 120 DPI monitor gives 1.25.
        answer.scale_factor = monitor_dpi(monitor) / 96.0;
        return std::optional<Monitor>{answer};
    });
}

Result<double> Win32Window::scale_factor() {
    return run_on_ui([this]() -> Result<double> {
        if (!hwnd_) return gone();
        return dpi_scale();
    });
}

Result<std::string> Win32Window::url() {
    return run_on_ui([this]() -> Result<std::string> {
        if (!hwnd_) return gone();
        return host_ ? host_->url() : std::string();
    });
}

void Win32Window::on_window_event(std::function<void(WindowEvent&)> handler) {
    std::lock_guard lock(handler_mutex_);
    // Only one handler is kept; a new one replaces the old.
    handler_ = std::move(handler);
}

void Win32Window::dispatch(WindowEventKind kind) {
    // The handler is copied under the lock and called without it, so it may call on_window_event
    // itself.
    std::function<void(WindowEvent&)> handler;
    {
        std::lock_guard lock(handler_mutex_);
        handler = handler_;
    }
    WindowEvent event(kind);
    if (handler) handler(event);
    // hwnd_ is checked again because the handler may already have destroyed the window.
    if (kind == WindowEventKind::CloseRequested && !event.close_prevented() && hwnd_) DestroyWindow(hwnd_);
}

LRESULT CALLBACK Win32Window::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // WM_NCCREATE binds the object; any message that arrives before it finds no object and goes to
    // DefWindowProcW.
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        auto* self = static_cast<Win32Window*>(create->lpCreateParams);
        self->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
    return self->handle(message, wparam, lparam);
}

LRESULT Win32Window::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    // A local copy, because WM_DESTROY clears hwnd_ while it still needs the handle.
    HWND hwnd = hwnd_;
    // A registered message number is not a constant, so it is checked before the switch. Each new
    // taskbar button gets the overlay applied again.
    if (message == app_.taskbar_button_created_message()) {
        apply_overlay();
        return 0;
    }
    switch (message) {
    case WM_CLOSE:
        // Not passed to DefWindowProcW, which would destroy the window at once; dispatch decides.
        dispatch(WindowEventKind::CloseRequested);
        return 0;
    case WM_DESTROY: {
        dispatch(WindowEventKind::Destroyed);
        // The host goes before the slot and hwnd_ are cleared, and listeners are dropped with it.
        host_.reset();
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        hwnd_ = nullptr;
        gone_.store(true);
        page_listeners_.clear();
        // Last: the registry may hold the last reference to this object.
        app_.window_destroyed(options_.label);
        return 0;
    }
    case WM_KEYDOWN: {
        // Ctrl alone: Ctrl + Alt is AltGr, and what it types is the page's.
        // The web engine hands the window the keys it is given first, as
        // accelerators.
        const bool ctrl = GetKeyState(VK_CONTROL) < 0;
        // A negative GetKeyState means the key is down.
        const bool alt = GetKeyState(VK_MENU) < 0;
        if (!ctrl || alt) break;
        if (wparam == 'Q' && options_.on_quit_key) {
            options_.on_quit_key();
            return 0;
        }
        // Posted rather than handled here, so the close goes through CloseRequested and can be
        // prevented.
        if (wparam == 'W' && options_.close_key) {
            PostMessageW(hwnd, WM_CLOSE, 0, 0);
            return 0;
        }
        break;
    }
    case WM_MOVE:
        dispatch(WindowEventKind::Moved);
        return 0;
    case WM_SIZE: {
        if (host_) {
            RECT client{};
            GetClientRect(hwnd, &client);
            // The host follows every size change, including minimise and maximise.
            host_->resize(client);
        }
        dispatch(WindowEventKind::Resized);
        return 0;
    }
    case WM_SETFOCUS:
        dispatch(WindowEventKind::Focused);
        return 0;
    case WM_KILLFOCUS:
        dispatch(WindowEventKind::Unfocused);
        return 0;
    case WM_MOUSEACTIVATE:
        // A click on a window created without focus does not activate it.
        if (!options_.focused) return MA_NOACTIVATE;
        break;
    case WM_GETMINMAXINFO: {
        if (!options_.min_inner_size) break;
        // The minimum is a logical inner size, turned into an outer tracking size at the current
        // DPI.
        const SIZE min = outer_for_inner(*options_.min_inner_size);
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        info->ptMinTrackSize = {min.cx, min.cy};
        return 0;
    }
    case WM_NCCALCSIZE:
        // A frameless window's client area is the whole window, the sizing
        // frame included; WM_NCHITTEST gives its edges back.
        if (!options_.decorations && wparam) return 0;
        break;
    case WM_NCHITTEST: {
        // Decorated, fixed-size or maximised windows get the default answer, so a maximised
        // frameless window has no resizing edges.
        if (options_.decorations || !options_.resizable || IsZoomed(hwnd)) break;
        RECT rect{};
        GetWindowRect(hwnd, &rect);
        const POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        // The band scales with DPI: 9 pixels at 1.5, and never less than 1.
        const int band = std::max(1, static_cast<int>(RESIZE_BORDER * dpi_scale()));
        const bool left = point.x < rect.left + band, right = point.x >= rect.right - band;
        const bool top = point.y < rect.top + band, bottom = point.y >= rect.bottom - band;
        // Corners are tested first, so a point in both an edge and a top or bottom band resizes in
        // both directions.
        if (top && left) return HTTOPLEFT;
        if (top && right) return HTTOPRIGHT;
        if (bottom && left) return HTBOTTOMLEFT;
        if (bottom && right) return HTBOTTOMRIGHT;
        if (left) return HTLEFT;
        if (right) return HTRIGHT;
        if (top) return HTTOP;
        if (bottom) return HTBOTTOM;
        return HTCLIENT;
    }
    case WM_DPICHANGED: {
        // Windows suggests the rectangle that keeps the window's logical
        // size on the new monitor.
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        // Applying the suggestion in full also moves the window, as the suggested rectangle
        // requires.
        SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace velna::shell::win32
