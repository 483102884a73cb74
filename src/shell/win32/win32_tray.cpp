/*
 * Puts one icon in the notification area under a hidden top-level window and turns the shell's
 * callback messages into pointer events and menu choices. start registers the class, makes the
 * window and a popup menu whose command ids are each entry's index plus one, builds the icon and
 * calls add. set_image and set_tooltip merge into pending_ and post apply_pending. set_visible,
 * set_launcher_count and remove post their work to the user-interface thread through weak
 * pointers, so a tray already destroyed does nothing. The atomic removed_ is checked before
 * anything is queued. shut_down sets both flags, deletes the icon and frees the menu, its bitmaps
 * and the window.
 */
#include "shell/win32/win32_tray.h"

#include <shellapi.h>
#include <windowsx.h>

#include "shell/win32/ui_thread.h"
#include "shell/win32/wide.h"

namespace velna::shell::win32 {

namespace {

constexpr wchar_t CLASS_NAME[] = L"VelnaChatTray";
// The message the shell sends window_ for the icon's events, set as uCallbackMessage in icon_data.
constexpr UINT WM_TRAY_CALLBACK = WM_APP + 2;
// Together with window_ this identifies the icon, so add, modify and every delete must pass the
// same value.
constexpr UINT ICON_ID = 1;
// The notification area's tooltip holds 128 UTF-16 units, the NUL included.
constexpr std::size_t MAX_TIP_UNITS = 127;

// Returned by request, coalesce and remove once removed_ is set.
Error gone() { return Error{"the tray icon has been removed"}; }

bool is_high_surrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }

}  // namespace

// With NOTIFYICON_VERSION_4 the anchor holds the screen point, x in the low word and y in the high
// word; the signed extraction keeps points left of or above the primary monitor, so a low word of
// 0xFFF6 gives x = -10.
std::optional<TrayPointerEvent> tray_pointer_event(UINT message, WPARAM anchor) {
    TrayPointerEvent event;
    event.position = {GET_X_LPARAM(anchor), GET_Y_LPARAM(anchor)};
    // The lambdas fill the shared event, whose position is already set, and return a copy of it.
    auto click = [&](MouseButton button, ButtonState state) {
        event.kind = TrayPointerKind::Click;
        event.button = button;
        event.state = state;
        return event;
    };
    // A double click leaves state at its default; only kind and button tell it apart.
    auto double_click = [&](MouseButton button) {
        event.kind = TrayPointerKind::DoubleClick;
        event.button = button;
        return event;
    };
    switch (message) {
    case WM_LBUTTONDOWN: return click(MouseButton::Left, ButtonState::Down);
    case WM_LBUTTONUP: return click(MouseButton::Left, ButtonState::Up);
    case WM_RBUTTONDOWN: return click(MouseButton::Right, ButtonState::Down);
    case WM_RBUTTONUP: return click(MouseButton::Right, ButtonState::Up);
    case WM_MBUTTONDOWN: return click(MouseButton::Middle, ButtonState::Down);
    case WM_MBUTTONUP: return click(MouseButton::Middle, ButtonState::Up);
    case WM_LBUTTONDBLCLK: return double_click(MouseButton::Left);
    case WM_RBUTTONDBLCLK: return double_click(MouseButton::Right);
    case WM_MBUTTONDBLCLK: return double_click(MouseButton::Middle);
    case WM_MOUSEMOVE:
        event.kind = TrayPointerKind::Move;
        return event;
    case NIN_POPUPOPEN:
        event.kind = TrayPointerKind::Enter;
        return event;
    case NIN_POPUPCLOSE:
        event.kind = TrayPointerKind::Leave;
        return event;
    // Anything else, including the context-menu event that handle takes first, yields nullopt, and
    // handle then returns without a callback.
    default: return std::nullopt;
    }
}

// Strings of up to 127 units pass unchanged. A 130-unit string is cut to 127, and if unit 127 is
// the first half of a pair it is dropped too, leaving 126.
std::wstring tray_tip_text(const std::string& tooltip) {
    std::wstring tip = widen(tooltip);
    if (tip.size() > MAX_TIP_UNITS) {
        tip.resize(MAX_TIP_UNITS);
        if (is_high_surrogate(tip.back())) tip.pop_back();
    }
    return tip;
}

// The registered message number is the same in every process for the same string, so handle can
// compare against it; tip_ starts already truncated.
Win32Tray::Win32Tray(TrayOptions options)
    : options_(std::move(options)),
      taskbar_created_(RegisterWindowMessageW(L"TaskbarCreated")),
      tip_(tray_tip_text(options_.tooltip)) {}

Win32Tray::~Win32Tray() {
    // Only a tray that got a window and was not shut down has anything to release.
    if (!shut_down_ && window_) shut_down();
}

Result<void> Win32Tray::start() {
    if (auto registered = register_class(CLASS_NAME, window_proc); !registered) return registered.error();
    // A top-level window, never shown: a message-only one would not get the
    // TaskbarCreated broadcast.
    window_ = CreateWindowExW(0, CLASS_NAME, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr),
                              nullptr);
    if (!window_) return Error{"cannot create the tray window: " + system_message(GetLastError())};
    // window_proc finds the object through this slot; messages sent during CreateWindowExW arrive
    // before it is set and go to DefWindowProcW.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // A process that is not elevated still gets the broadcast when its
    // integrity level would otherwise filter it.
    ChangeWindowMessageFilterEx(window_, taskbar_created_, MSGFLT_ALLOW, nullptr);

    menu_ = CreatePopupMenu();
    if (!menu_) return Error{"cannot create the tray menu"};
    // The system's small-icon width in physical pixels, used for both the menu bitmaps and the
    // tray icon.
    const auto small = static_cast<uint32_t>(GetSystemMetrics(SM_CXSMICON));
    for (std::size_t index = 0; index < options_.menu.size(); ++index) {
        const TrayMenuEntry& entry = options_.menu[index];
        // Command ids start at 1 because TrackPopupMenuEx with TPM_RETURNCMD returns 0 when
        // nothing is chosen. The third entry, index 2, gets command 3, and pop_up_menu subtracts 1
        // again.
        const UINT command = static_cast<UINT>(index + 1);
        // A separator still uses up its index, so the ids stay aligned with options_.menu.
        if (entry.kind == TrayMenuEntry::Kind::Separator) {
            AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        // "&" marks an access key in a menu text; a plain one is doubled.
        std::wstring text;
        // For example, "Save & quit" becomes "Save && quit", which the menu shows as a single
        // ampersand.
        for (wchar_t c : widen(entry.label)) {
            text += c;
            if (c == L'&') text += L'&';
        }
        if (!AppendMenuW(menu_, MF_STRING | (entry.enabled ? MF_ENABLED : MF_GRAYED), command, text.c_str()))
            return Error{"cannot create the menu item \"" + entry.id + "\""};
        if (entry.icon) {
            HBITMAP bitmap = menu_bitmap_from_image(scale_image(*entry.icon, small));
            if (!bitmap) return Error{"cannot create the icon of menu item \"" + entry.id + "\""};
            // The menu item only refers to the bitmap; shut_down deletes every bitmap kept here
            // after the menu is destroyed.
            menu_bitmaps_.push_back(bitmap);
            MENUITEMINFOW info{};
            info.cbSize = sizeof info;
            info.fMask = MIIM_BITMAP;
            info.hbmpItem = bitmap;
            // FALSE makes the command id, not the position, select the item.
            SetMenuItemInfoW(menu_, command, FALSE, &info);
        }
    }

    icon_.reset(icon_from_image(scale_image(options_.image, small)));
    // start succeeds even when the shell refuses the icon; TaskbarCreated calls add again later.
    add();
    return {};
}

// Every Shell_NotifyIconW call builds its data here. lstrcpynW stops at szTip's capacity and
// always writes the NUL, and tip_ never exceeds 127 units, so it fits.
NOTIFYICONDATAW Win32Tray::icon_data(UINT flags) const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = ICON_ID;
    data.uFlags = flags;
    data.uCallbackMessage = WM_TRAY_CALLBACK;
    data.hIcon = icon_.get();
    lstrcpynW(data.szTip, tip_.c_str(), static_cast<int>(std::size(data.szTip)));
    return data;
}

void Win32Tray::add() {
    if (!visible_ || shut_down_) return;
    // Explorer may still hold the icon from before it restarted.
    NOTIFYICONDATAW gone_data = icon_data(0);
    Shell_NotifyIconW(NIM_DELETE, &gone_data);
    NOTIFYICONDATAW data = icon_data(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
    // added_ records whether the area holds the icon now; modify and the deletes check it.
    added_ = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    if (!added_) return;
    ++additions_;
    // The version is set after each successful add, since a fresh add starts again at the old
    // version. Version 4 gives the callback layout that handle and tray_pointer_event read: the
    // event in LOWORD(lparam) and the anchor in wparam.
    data.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &data);
}

void Win32Tray::modify(UINT flags) {
    // While the icon is out of the area the new icon_ or tip_ is only stored, and the next add
    // uses it.
    if (!added_) return;
    // NIF_SHOWTIP is repeated on each change so that the standard tooltip keeps showing under
    // version 4.
    NOTIFYICONDATAW data = icon_data(flags | NIF_SHOWTIP);
    Shell_NotifyIconW(NIM_MODIFY, &data);
}

void Win32Tray::shut_down() {
    if (shut_down_) return;
    shut_down_ = true;
    // From here on, calls from other threads return gone before queueing anything.
    removed_.store(true);
    if (added_) {
        NOTIFYICONDATAW data = icon_data(0);
        Shell_NotifyIconW(NIM_DELETE, &data);
        added_ = false;
    }
    if (menu_) DestroyMenu(menu_);
    menu_ = nullptr;
    for (HBITMAP bitmap : menu_bitmaps_) DeleteObject(bitmap);
    menu_bitmaps_.clear();
    if (window_) {
        // The slot is cleared first, so messages sent while the window is destroyed reach
        // DefWindowProcW instead of a half-torn object.
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
        window_ = nullptr;
    }
}

Result<void> Win32Tray::request(std::function<void(Win32Tray&)> work) {
    // Work is queued even when called on the user-interface thread, which keeps requests in order.
    if (removed_.load()) return gone();
    // Always queued, even on the user-interface thread: requests then reach
    // the notification area in the order they were made, whichever thread
    // made them.
    std::weak_ptr<Win32Tray> weak = weak_from_this();
    // A false return means the user-interface thread could not take the message, and the work is
    // dropped.
    if (!post_to_ui([weak, work = std::move(work)] {
            auto self = weak.lock();
            // The weak pointer skips work posted before the last owner let go; the shut_down_
            // check skips work posted before remove ran.
            if (self && !self->shut_down_) work(*self);
        }))
        return Error{"the user-interface thread cannot be reached"};
    return {};
}

// A page may change the unread count many times a second; the
// notification area gets the latest image and tip once per turn of the
// message loop.
Result<void> Win32Tray::coalesce(const std::function<void(Pending&)>& change) {
    if (removed_.load()) return gone();
    // A job is posted only when update returns true; otherwise the change stays in pending_ for a
    // job already on its way.
    if (!pending_.update(change)) return {};
    std::weak_ptr<Win32Tray> weak = weak_from_this();
    if (!post_to_ui([weak] {
            if (auto self = weak.lock()) self->apply_pending();
        })) {
        // The change that could not be delivered is taken back out of pending_.
        pending_.take();
        return Error{"the user-interface thread cannot be reached"};
    }
    return {};
}

void Win32Tray::apply_pending() {
    // Taken before the shut_down_ check, so pending_ is emptied either way.
    Pending pending = pending_.take();
    if (shut_down_) return;
    // An unchanged image is skipped. If making the icon fails, image_ and icon_ stay as they were,
    // so a later identical image tries again.
    if (pending.image && *pending.image != image_) {
        IconHandle icon(
            icon_from_image(scale_image(*pending.image, static_cast<uint32_t>(GetSystemMetrics(SM_CXSMICON)))));
        if (icon.get()) {
            image_ = std::move(*pending.image);
            icon_ = std::move(icon);
            modify(NIF_ICON);
        }
    }
    if (pending.tip && *pending.tip != tip_) {
        tip_ = std::move(*pending.tip);
        modify(NIF_TIP);
    }
}

// The size is checked on the calling thread. The lambda holds a reference, which is safe because
// coalesce calls it before returning.
Result<void> Win32Tray::set_image(const Image& image) {
    if (!is_tray_image(image)) return Error{"the tray image is not 32 x 32 RGBA"};
    return coalesce([&image](Pending& pending) { pending.image = image; });
}

Result<void> Win32Tray::set_tooltip(const std::string& tooltip) {
    // Conversion and truncation happen on the calling thread, so only the finished wide string is
    // queued.
    return coalesce([tip = tray_tip_text(tooltip)](Pending& pending) { pending.tip = tip; });
}

// Hiding deletes the icon but keeps the window and menu; showing goes through add. Because add
// also checks visible_, a TaskbarCreated broadcast does not bring back a hidden icon.
Result<void> Win32Tray::set_visible(bool visible) {
    return request([visible](Win32Tray& self) {
        if (self.visible_ == visible) return;
        self.visible_ = visible;
        if (visible) {
            self.add();
        } else if (self.added_) {
            NOTIFYICONDATAW data = self.icon_data(0);
            Shell_NotifyIconW(NIM_DELETE, &data);
            self.added_ = false;
        }
    });
}

Result<void> Win32Tray::set_launcher_count(uint32_t) {
    // The taskbar shows the count as the main window's overlay badge,
    // which the program sets on the window itself; there is no separate
    // launcher entry to tell.
    return request([](Win32Tray&) {});
}

Result<void> Win32Tray::remove() {
    // exchange lets exactly one call proceed; later calls, and every other request, get gone at
    // once, before shut_down runs.
    if (removed_.exchange(true)) return gone();
    std::weak_ptr<Win32Tray> weak = weak_from_this();
    if (!post_to_ui([weak] {
            if (auto self = weak.lock()) self->shut_down();
        }))
        return Error{"the user-interface thread cannot be reached"};
    return {};
}

// index is zero-based into options_.menu; out-of-range indexes, separators and disabled entries
// are ignored.
void Win32Tray::menu_chosen(std::size_t index) {
    if (shut_down_ || index >= options_.menu.size()) return;
    const TrayMenuEntry& entry = options_.menu[index];
    if (entry.kind != TrayMenuEntry::Kind::Item || !entry.enabled) return;
    if (options_.on_menu) options_.on_menu(entry.id);
}

void Win32Tray::pop_up_menu(POINT at) {
    if (!menu_) return;
    // Without the foreground the menu would not close when the user clicks
    // elsewhere; the null message afterwards lets it close at once when
    // chosen a second time.
    SetForegroundWindow(window_);
    // Follows the system's menu drop alignment, anchored at the screen point given.
    const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    // TPM_RETURNCMD returns the chosen command id instead of posting WM_COMMAND, and 0 when the
    // menu is dismissed. The call returns only once the menu has closed.
    const UINT chosen = static_cast<UINT>(
        TrackPopupMenuEx(menu_, align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, at.x,
                         at.y, window_, nullptr));
    PostMessageW(window_, WM_NULL, 0, 0);
    if (chosen > 0) menu_chosen(chosen - 1);
}

LRESULT CALLBACK Win32Tray::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<Win32Tray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // A null slot means before start set it or after shut_down cleared it.
    if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
    return self->handle(message, wparam, lparam);
}

LRESULT Win32Tray::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == taskbar_created_) {
        // Explorer (re)started with an empty notification area.
        added_ = false;
        add();
        return 0;
    }
    if (message != WM_TRAY_CALLBACK) return DefWindowProcW(window_, message, wparam, lparam);
    if (shut_down_) return 0;
    // Under version 4 the low word of lparam is the event and the high word the icon id.
    const UINT event = LOWORD(lparam);
    if (event == WM_CONTEXTMENU) {
        pop_up_menu(POINT{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)});
        return 0;
    }
    auto pointer = tray_pointer_event(event, wparam);
    if (!pointer) return 0;
    // Keep the object alive through the callbacks, which may remove it.
    auto keep = shared_from_this();
    // The menu opens on the left button's release and closes before on_pointer sees that same
    // event.
    if (options_.menu_on_left_click && pointer->kind == TrayPointerKind::Click &&
        pointer->button == MouseButton::Left && pointer->state == ButtonState::Up)
        pop_up_menu(POINT{pointer->position.x, pointer->position.y});
    if (options_.on_pointer) options_.on_pointer(*pointer);
    return 0;
}

}  // namespace velna::shell::win32
