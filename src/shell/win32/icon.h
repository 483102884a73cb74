// The shell's RGBA images as Win32 GDI objects: icons for the tray, the
// window and the taskbar overlay, and bitmaps for menu items.
#pragma once

#include <windows.h>

#include "shell/tray.h"

namespace velna::shell::win32 {

// An icon of the image's size with its alpha channel, or null when the
// image is malformed or GDI is out of resources. The caller destroys it
// with DestroyIcon.
HICON icon_from_image(const Image& image);

// A 32-bit top-down DIB section with premultiplied alpha, as menus draw
// item bitmaps; null on failure. The caller deletes it with DeleteObject.
HBITMAP menu_bitmap_from_image(const Image& image);

// The image scaled to `side` x `side` by averaging (alpha-weighted), for
// the small icons menus and the notification area show; the image itself
// when it already has that size or `side` is 0.
Image scale_image(const Image& image, uint32_t side);

// Windows' BGRA byte order; `premultiplied` scales colour by alpha.
void rgba_to_bgra(const Image& image, uint8_t* out, bool premultiplied);

// Owns one icon handle.
class IconHandle {
public:
    IconHandle() = default;
    explicit IconHandle(HICON icon) : icon_(icon) {}
    ~IconHandle() { reset(); }
    IconHandle(IconHandle&& other) noexcept : icon_(other.release()) {}
    IconHandle& operator=(IconHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    IconHandle(const IconHandle&) = delete;
    IconHandle& operator=(const IconHandle&) = delete;

    HICON get() const { return icon_; }
    HICON release() {
        HICON icon = icon_;
        icon_ = nullptr;
        return icon;
    }
    void reset(HICON icon = nullptr) {
        if (icon_) DestroyIcon(icon_);
        icon_ = icon;
    }

private:
    HICON icon_ = nullptr;
};

}  // namespace velna::shell::win32
