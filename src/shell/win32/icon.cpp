/*
 * Turns the shell's RGBA images into GDI icons and menu bitmaps, and resizes images by box
 * averaging. Both converters first check the image with well_formed. They then build a top-down
 * 32-bit DIB section through dib_from_image, filled by rgba_to_bgra. Icons keep straight alpha,
 * while menu bitmaps get premultiplied colour. scale_image works only on Image values and creates
 * no GDI objects.
 */
#include "shell/win32/icon.h"

#include <algorithm>
#include <vector>

namespace velna::shell::win32 {

namespace {

bool well_formed(const Image& image) {
    // Caps each side at 4096 and requires exactly four bytes per pixel, so a short buffer is
    // rejected before any copy.
    return image.width > 0 && image.height > 0 && image.width <= 4096 && image.height <= 4096 &&
           image.rgba.size() == std::size_t{image.width} * image.height * 4;
}

// A top-down 32-bit DIB section filled from the image.
HBITMAP dib_from_image(const Image& image, bool premultiplied) {
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = static_cast<LONG>(image.width);
    // A negative height makes the DIB top-down, so the image's first row is the bitmap's top row.
    header.bV5Height = -static_cast<LONG>(image.height);
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    // These masks describe the B, G, R, A byte order that rgba_to_bgra writes, with alpha in the
    // top byte.
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits,
                                      nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!bitmap || !bits) return nullptr;
    rgba_to_bgra(image, static_cast<uint8_t*>(bits), premultiplied);
    GdiFlush();
    return bitmap;
}

}  // namespace

void rgba_to_bgra(const Image& image, uint8_t* out, bool premultiplied) {
    // The test stops at the last whole pixel, so a trailing partial pixel is ignored. out must
    // hold as many bytes as image.rgba.
    for (std::size_t at = 0; at + 3 < image.rgba.size(); at += 4) {
        const unsigned alpha = image.rgba[at + 3];
        auto channel = [&](uint8_t value) -> uint8_t {
            // Rounds to the nearest value: colour 200 at alpha 128 gives (200*128+127)/255 = 100.
            return premultiplied ? static_cast<uint8_t>((value * alpha + 127) / 255) : value;
        };
        // Red and blue swap places; green and alpha keep theirs.
        out[at] = channel(image.rgba[at + 2]);
        out[at + 1] = channel(image.rgba[at + 1]);
        out[at + 2] = channel(image.rgba[at]);
        out[at + 3] = static_cast<uint8_t>(alpha);
    }
}

Image scale_image(const Image& image, uint32_t side) {
    // A zero side or a malformed image comes back unchanged rather than failing.
    if (side == 0 || !well_formed(image) || (image.width == side && image.height == side)) return image;
    Image out{side, side, std::vector<uint8_t>(std::size_t{side} * side * 4)};
    for (uint32_t y = 0; y < side; ++y) {
        for (uint32_t x = 0; x < side; ++x) {
            // The source rectangle this pixel covers, at least one pixel.
            const uint32_t x0 = x * image.width / side, x1 = std::max(x0 + 1, (x + 1) * image.width / side);
            // Shrinking 48 to 16, x=1 covers source columns 3 to 5. Enlarging 16 to 48, x=1 gets
            // x0=0 and a computed x1 of 0, which is raised to 1.
            const uint32_t y0 = y * image.height / side, y1 = std::max(y0 + 1, (y + 1) * image.height / side);
            double r = 0, g = 0, b = 0, a = 0;
            for (uint32_t sy = y0; sy < y1; ++sy) {
                for (uint32_t sx = x0; sx < x1; ++sx) {
                    const std::size_t at = (std::size_t{sy} * image.width + sx) * 4;
                    const double alpha = image.rgba[at + 3];
                    // Colour is weighted by alpha, so transparent pixels add no colour and do not
                    // darken the edges of shapes.
                    r += image.rgba[at] * alpha;
                    g += image.rgba[at + 1] * alpha;
                    b += image.rgba[at + 2] * alpha;
                    a += alpha;
                }
            }
            const double count = double(x1 - x0) * (y1 - y0);
            const std::size_t at = (std::size_t{y} * side + x) * 4;
            // When every covered pixel is transparent, the colour channels stay zero.
            if (a > 0) {
                out.rgba[at] = static_cast<uint8_t>(r / a + 0.5);
                out.rgba[at + 1] = static_cast<uint8_t>(g / a + 0.5);
                out.rgba[at + 2] = static_cast<uint8_t>(b / a + 0.5);
            }
            // Alpha is the plain average over the covered pixels: alphas of 255 and 0 give 128.
            out.rgba[at + 3] = static_cast<uint8_t>(a / count + 0.5);
        }
    }
    return out;
}

HICON icon_from_image(const Image& image) {
    if (!well_formed(image)) return nullptr;
    HBITMAP colour = dib_from_image(image, false);
    if (!colour) return nullptr;
    // With a 32-bit colour bitmap the mask is not used for drawing, but an
    // icon needs one; all zeros leaves the alpha channel in charge.
    const std::vector<uint8_t> zeros((image.width + 15) / 16 * 2 * image.height, 0);
    // Monochrome rows are padded to 16 bits, so each row takes (width+15)/16*2 bytes; a width of
    // 20 gives 4.
    HBITMAP mask = CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, zeros.data());
    HICON icon = nullptr;
    if (mask) {
        ICONINFO info{};
        info.fIcon = TRUE;
        info.hbmColor = colour;
        info.hbmMask = mask;
        icon = CreateIconIndirect(&info);
        DeleteObject(mask);
    }
    // CreateIconIndirect copies the bitmaps, so both are deleted here whether or not it succeeded.
    DeleteObject(colour);
    return icon;
}

HBITMAP menu_bitmap_from_image(const Image& image) {
    if (!well_formed(image)) return nullptr;
    // Colour is premultiplied here, unlike the icon's colour bitmap.
    return dib_from_image(image, true);
}

}  // namespace velna::shell::win32
