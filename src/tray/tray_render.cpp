#include "tray/tray_render.h"

#include <cstdio>
#include <cstdlib>

#include "config/config.h"
#include "shell/png.h"
#include "velna_build_config.h"

namespace velna {

namespace {

constexpr uint32_t SIZE = shell::TRAY_IMAGE_SIZE;
constexpr const char* ICON_FILE_MISSING = "icons/32x32.png introuvable";

// The plural mark of the tooltip: "s" for every count but 1.
const char* plural_mark(uint32_t count) { return count == 1 ? "" : "s"; }

const Colour& dot_colour(const std::string& status) {
    if (status == "busy") return COLOUR_BUSY;
    if (status == "away") return COLOUR_AWAY;
    return COLOUR_ONLINE;
}

}  // namespace

shell::Image new_canvas() { return shell::Image{SIZE, SIZE, std::vector<uint8_t>(SIZE * SIZE * 4, 0)}; }

void put_pixel(shell::Image& image, uint32_t x, uint32_t y, const Colour& colour) {
    const std::size_t at = (std::size_t{y} * image.width + x) * 4;
    for (std::size_t i = 0; i < 4; ++i) image.rgba[at + i] = colour[i];
}

void draw_disc(shell::Image& image, int32_t cx, int32_t cy, int32_t r, const Colour& colour) {
    // 64-bit arithmetic: a caller's radius or centre may be anywhere in the
    // 32-bit range without the squares overflowing.
    const int64_t r2 = int64_t{r} * r;
    for (int64_t dy = -int64_t{r}; dy <= r; ++dy) {
        for (int64_t dx = -int64_t{r}; dx <= r; ++dx) {
            if (dx * dx + dy * dy > r2) continue;
            const int64_t x = cx + dx;
            const int64_t y = cy + dy;
            if (x < 0 || y < 0 || x >= image.width || y >= image.height) continue;
            put_pixel(image, static_cast<uint32_t>(x), static_cast<uint32_t>(y), colour);
        }
    }
}

void draw_digit(shell::Image& image, uint32_t digit, uint32_t x, uint32_t y, uint32_t s) {
    const auto& glyph = DIGIT_GLYPHS[digit % 10];
    for (uint32_t i = 0; i < 5; ++i) {
        for (uint32_t k = 0; k < 3; ++k) {
            if (!(glyph[i] & (4u >> k))) continue;
            for (uint64_t by = 0; by < s; ++by) {
                for (uint64_t bx = 0; bx < s; ++bx) {
                    const uint64_t px = uint64_t{x} + uint64_t{k} * s + bx;
                    const uint64_t py = uint64_t{y} + uint64_t{i} * s + by;
                    if (px < image.width && py < image.height)
                        put_pixel(image, static_cast<uint32_t>(px), static_cast<uint32_t>(py), COLOUR_WHITE);
                }
            }
        }
    }
}

shell::Image status_dot_icon(const Colour& colour) {
    shell::Image image = new_canvas();
    draw_disc(image, 16, 16, 11, colour);
    return image;
}

shell::Image render_badge_icon(uint32_t count) {
    shell::Image image = new_canvas();
    draw_disc(image, 16, 16, 15, COLOUR_WHITE);
    draw_disc(image, 16, 16, 13, COLOUR_BUSY);
    if (count < 10) {
        draw_digit(image, count, 11, 8, 3);
    } else if (count < 100) {
        draw_digit(image, count / 10, 9, 11, 2);
        draw_digit(image, count % 10, 17, 11, 2);
    }
    return image;
}

namespace {
// The application icon, decoded once: every tray update draws on a copy.
const shell::Image& app_icon() {
    static const shell::Image icon = load_app_icon();
    return icon;
}
}  // namespace

shell::Image render_tray_image(const std::string& status) {
    shell::Image image = app_icon();
    const Colour& colour = dot_colour(status);
    draw_disc(image, 27, 27, 6, COLOUR_WHITE);
    draw_disc(image, 27, 27, 5, colour);
    return image;
}

std::string tray_tooltip(uint32_t unread) {
    std::string text(PRODUCT_NAME);
    if (unread == 0) return text;
    text += " \u2014 ";
    text += std::to_string(unread);
    text += " message";
    text += plural_mark(unread);
    text += " non lu";
    text += plural_mark(unread);
    return text;
}

void refresh_tray(shell::Tray& tray, const std::string& status, uint32_t unread) {
    shell::ignore(tray.set_image(render_tray_image(status)));
    shell::ignore(tray.set_tooltip(tray_tooltip(unread)));
}

shell::Image render_badged_window_icon(uint32_t count) {
    shell::Image icon = app_icon();
    const shell::Image badge = render_badge_icon(count);
    constexpr uint32_t HALF = SIZE / 2;
    // Half size by taking every other pixel, the odd columns and the even
    // rows: that grid lands exactly once in every block of the two-digit
    // glyphs (drawn from odd columns and rows in blocks of 2), so they stay
    // crisp, and it keeps the disc symmetric. The badge is opaque wherever
    // it is drawn; elsewhere the icon shows through unchanged.
    for (uint32_t j = 0; j < HALF; ++j) {
        for (uint32_t i = 0; i < HALF; ++i) {
            const std::size_t from = (std::size_t{2 * j} * SIZE + 2 * i + 1) * 4;
            if (badge.rgba[from + 3] == 0) continue;
            const Colour colour = {badge.rgba[from], badge.rgba[from + 1], badge.rgba[from + 2], badge.rgba[from + 3]};
            put_pixel(icon, HALF + i, HALF + j, colour);
        }
    }
    return icon;
}

std::span<const uint8_t> tray_icon_png() {
    for (const auto& icon : build::ICON_PNGS)
        if (icon.size == SIZE) return icon.png;
    return {};
}

std::optional<shell::Image> decode_icon_png(std::span<const uint8_t> png) {
    auto image = shell::decode_png(png, SIZE);
    if (!image || image->width != SIZE || image->height != SIZE) return std::nullopt;
    return image;
}

shell::Image load_app_icon(std::span<const uint8_t> png) {
    auto image = decode_icon_png(png);
    if (!image) {
        std::fprintf(stderr, "%s\n", ICON_FILE_MISSING);
        std::fflush(stderr);
        std::abort();
    }
    return std::move(*image);
}

}  // namespace velna
