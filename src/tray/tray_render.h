// The small images the program draws itself, instead of shipping a picture
// per state: the tray image (the application icon with a presence dot), the
// red unread badge, the menu's status dots, and the tray's tooltip text.
//
// Every image is 32 x 32 RGBA, drawn with two primitives (a filled disc and
// a blocky 3 x 5 digit font) straight into the pixels, without anti-aliasing
// or blending. Nothing is cached and nothing here touches the platform
// except `refresh_tray`; every function may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "shell/tray.h"

namespace velna {

using Colour = std::array<uint8_t, 4>;  // red, green, blue, alpha

inline constexpr Colour COLOUR_ONLINE = {40, 199, 111, 255};
inline constexpr Colour COLOUR_BUSY = {255, 76, 81, 255};
inline constexpr Colour COLOUR_AWAY = {255, 159, 67, 255};
inline constexpr Colour COLOUR_WHITE = {255, 255, 255, 255};

// Ten glyphs of 5 rows, top to bottom; in a row the bit of weight 4 is the
// left column, 2 the middle one, 1 the right one.
inline constexpr std::array<std::array<uint8_t, 5>, 10> DIGIT_GLYPHS = {{
    {7, 5, 5, 5, 7},  // 0
    {2, 6, 2, 2, 7},  // 1
    {7, 1, 7, 4, 7},  // 2
    {7, 1, 3, 1, 7},  // 3
    {5, 5, 7, 1, 1},  // 4
    {7, 4, 7, 1, 7},  // 5
    {7, 4, 7, 5, 7},  // 6
    {7, 1, 1, 1, 1},  // 7
    {7, 5, 7, 5, 7},  // 8
    {7, 5, 7, 1, 7},  // 9
}};

// A new all-transparent 32 x 32 canvas.
shell::Image new_canvas();

// Writes the colour's four bytes at (x, y), which must lie inside the image.
void put_pixel(shell::Image& image, uint32_t x, uint32_t y, const Colour& colour);
// Every pixel within distance r of the centre (dx² + dy² ≤ r²), clipped to
// the image; the colour replaces what was there, alpha included.
void draw_disc(shell::Image& image, int32_t cx, int32_t cy, int32_t r, const Colour& colour);
// The digit's glyph in white, each glyph cell an s x s block, top left
// corner at (x, y), clipped to the image.
void draw_digit(shell::Image& image, uint32_t digit, uint32_t x, uint32_t y, uint32_t s);

// A dot on transparency, for the status items of the tray menu.
shell::Image status_dot_icon(const Colour& colour);
// The unread badge: a white-bordered red disc with the count's digits when
// the count is below 100, without digits from 100 on.
shell::Image render_badge_icon(uint32_t count);
// The application icon with the presence dot in its lower right corner:
// red for "busy", orange for "away", green for any other text.
shell::Image render_tray_image(const std::string& status);
// "VELNA Chat" for 0, else "VELNA Chat — N message(s) non lu(s)".
std::string tray_tooltip(uint32_t unread);
// Sets the tray's image for the status, then its tooltip for the count;
// failures are ignored.
void refresh_tray(shell::Tray& tray, const std::string& status, uint32_t unread);

// The window icon that stands in for a taskbar overlay where windows have
// none: the application icon with the unread badge, at half size, over its
// lower right quarter.
shell::Image render_badged_window_icon(uint32_t count);

// The embedded "icons/32x32.png".
std::span<const uint8_t> tray_icon_png();
// A 32 x 32 PNG decoded to 8-bit RGBA; nullopt when it does not decode or
// has another size.
std::optional<shell::Image> decode_icon_png(std::span<const uint8_t> png);
// The application icon decoded afresh. The icon is part of the build, so a
// failure is a broken build: the program stops with "icons/32x32.png
// introuvable".
shell::Image load_app_icon(std::span<const uint8_t> png = tray_icon_png());

}  // namespace velna
