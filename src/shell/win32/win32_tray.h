// The tray icon on Windows: a notification-area icon (Shell_NotifyIconW,
// NOTIFYICON_VERSION_4) owned by a hidden window of its own, which gets the
// icon's pointer events and Explorer's "TaskbarCreated" broadcast, on which
// the icon is added again (Explorer lost it when it restarted). The menu is
// a popup menu opened by the icon's context-menu event.
//
// Win32Tray is the Tray the program holds. Its requests may come from any
// thread; they are queued to the user-interface thread, where the window,
// the icon and the menu live and are touched only there.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/coalescer.h"
#include "shell/tray.h"
#include "shell/win32/icon.h"

namespace velna::shell::win32 {

// The pointer event a notification-area message stands for (the low word of
// the callback's lParam with NOTIFYICON_VERSION_4), with the anchor point
// the callback's wParam carries; nullopt for the messages that are none.
std::optional<TrayPointerEvent> tray_pointer_event(UINT message, WPARAM anchor);

// The tooltip as the notification area takes it: at most 127 UTF-16 units,
// never ending inside a surrogate pair.
std::wstring tray_tip_text(const std::string& tooltip);

class Win32Tray final : public Tray, public std::enable_shared_from_this<Win32Tray> {
public:
    explicit Win32Tray(TrayOptions options);
    ~Win32Tray() override;

    // User-interface thread: makes the window and the menu and puts the
    // icon in the notification area. Fails only when the window or the menu
    // cannot be made; an area that does not take the icon (no Explorer)
    // takes it when it comes.
    Result<void> start();
    // User-interface thread: takes the icon off for good.
    void shut_down();
    bool removed() const { return removed_.load(); }

    std::string id() const override { return options_.id; }
    Result<void> set_image(const Image& image) override;
    Result<void> set_tooltip(const std::string& tooltip) override;
    Result<void> set_visible(bool visible) override;
    Result<void> set_launcher_count(uint32_t count) override;
    Result<void> remove() override;

    // User-interface thread; for the backend's tests.
    HWND window() const { return window_; }
    // Whether the notification area holds the icon now.
    bool in_notification_area() const { return added_; }
    const std::wstring& tip() const { return tip_; }
    // How many times the icon was put in the area (the first time included).
    int additions() const { return additions_; }
    // Acts as if the entry at `index` of the menu had been chosen.
    void menu_chosen(std::size_t index);

private:
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
    Result<void> request(std::function<void(Win32Tray&)> work);
    // The image and the tip, the latest of each, applied once per turn of
    // the user-interface thread's message loop however fast they change.
    struct Pending {
        std::optional<Image> image;
        std::optional<std::wstring> tip;
    };
    Result<void> coalesce(const std::function<void(Pending&)>& change);
    void apply_pending();
    NOTIFYICONDATAW icon_data(UINT flags) const;
    void add();
    void modify(UINT flags);
    void pop_up_menu(POINT at);

    TrayOptions options_;
    std::atomic<bool> removed_{false};
    UINT taskbar_created_ = 0;

    // User-interface thread only.
    HWND window_ = nullptr;
    HMENU menu_ = nullptr;
    std::vector<HBITMAP> menu_bitmaps_;
    Coalescer<Pending> pending_;
    Image image_;  // the image icon_ was made from
    IconHandle icon_;
    std::wstring tip_;
    bool visible_ = true;
    bool added_ = false;
    bool shut_down_ = false;
    int additions_ = 0;
};

}  // namespace velna::shell::win32
