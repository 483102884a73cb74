/*
 * Tests the tray drawing code: draw_disc and draw_digit on a 32 x 32 RGBA canvas, the status dot
 * and unread-count badge built from them, the tray image that puts a status dot over the app icon,
 * the tooltip text and the badged window icon. The helpers below read the image back pixel by
 * pixel. read_glyph and GLYPH_ROWS compare drawn digits with a table written independently of the
 * program's own, so a mistake in either table shows up as a mismatch.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tray/tray_render.h"
#include "velna_build_config.h"

namespace velna {
namespace {

// Pixels are stored row by row, 4 bytes each; y is widened first, so the multiplication does not
// wrap in 32 bits.
Colour pixel(const shell::Image& image, uint32_t x, uint32_t y) {
    const std::size_t at = (std::size_t{y} * image.width + x) * 4;
    return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2], image.rgba[at + 3]};
}

// The colour of a blank canvas: every byte zero.
constexpr Colour TRANSPARENT = {0, 0, 0, 0};

// Counts exact matches of all four bytes, alpha included, so a pixel that differs only in alpha is
// not counted.
std::size_t count_colour(const shell::Image& image, const Colour& colour) {
    std::size_t n = 0;
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x) n += pixel(image, x, y) == colour;
    return n;
}

// Reads the 3 x 5 glyph drawn at (x, y) with blocks of s pixels, as the
// rows of the glyph table are written ("### #.# ..."), checking that every
// block is uniformly white or uniformly something else.
std::string read_glyph(const shell::Image& image, uint32_t x, uint32_t y, uint32_t s) {
    std::string rows;
    for (uint32_t i = 0; i < 5; ++i) {
        if (i) rows += ' ';
        for (uint32_t k = 0; k < 3; ++k) {
            // The block's top-left pixel decides the cell; the loops below then require every
            // pixel of the s x s block to agree with it.
            const bool white = pixel(image, x + k * s, y + i * s) == COLOUR_WHITE;
            for (uint32_t by = 0; by < s; ++by)
                for (uint32_t bx = 0; bx < s; ++bx)
                    if ((pixel(image, x + k * s + bx, y + i * s + by) == COLOUR_WHITE) != white) return "ragged block";
            rows += white ? '#' : '.';
        }
    }
    return rows;
}

// White pixels strictly inside the badge's red disc (radius 13 at 16, 16):
// the digits and nothing else.
std::size_t white_inside_badge(const shell::Image& image) {
    std::size_t n = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            if ((x - 16) * (x - 16) + (y - 16) * (y - 16) <= 13 * 13 &&
                pixel(image, static_cast<uint32_t>(x), static_cast<uint32_t>(y)) == COLOUR_WHITE)
                ++n;
    return n;
}

// The glyph table as the rows are drawn, written independently of the row
// values in the program.
const char* const GLYPH_ROWS[10] = {
    "### #.# #.# #.# ###", ".#. ##. .#. .#. ###", "### ..# ### #.. ###", "### ..# .## ..# ###",
    "#.# #.# ### ..# ..#", "### #.. ### ..# ###", "### #.. ### #.# ###", "### ..# ..# ..# ..#",
    "### #.# ### #.# ###", "### #.# ### ..# ###",
};

// The number of painted cells in a glyph; a digit drawn at scale s paints this many times s x s
// pixels.
std::size_t painted_cells(const char* rows) {
    std::size_t n = 0;
    for (const char* c = rows; *c; ++c) n += *c == '#';
    return n;
}

struct DiscCase {
    int32_t cx, cy, r;
    std::size_t pixels;
};

// The counts are the lattice points within radius r, clipped to the canvas. Centred at (16, 16),
// radius 6 gives 113, but at (27, 27) it gives 97, because x and y beyond 31 fall off. Radius 0
// paints the centre pixel alone, and a disc wholly off the canvas paints nothing.
TEST(DrawDisc, PaintsTheDocumentedPixelCounts) {
    for (const auto& c : std::vector<DiscCase>{{16, 16, 5, 81},
                                               {16, 16, 6, 113},
                                               {16, 16, 11, 377},
                                               {16, 16, 13, 529},
                                               {16, 16, 15, 709},
                                               {27, 27, 6, 97},
                                               {27, 27, 5, 79},
                                               {16, 16, 0, 1},
                                               {-100, -100, 5, 0},
                                               {200, 5, 5, 0}}) {
        shell::Image image = new_canvas();
        draw_disc(image, c.cx, c.cy, c.r, COLOUR_AWAY);
        EXPECT_EQ(count_colour(image, COLOUR_AWAY), c.pixels) << c.cx << "," << c.cy << " r " << c.r;
        // Every other pixel stays transparent, so the disc paints no pixel outside its radius.
        EXPECT_EQ(count_colour(image, TRANSPARENT), 32u * 32u - c.pixels);
    }
}

TEST(DrawDisc, ReplacesPixelsOutrightAlphaIncluded) {
    shell::Image image = new_canvas();
    draw_disc(image, 16, 16, 15, COLOUR_WHITE);
    draw_disc(image, 16, 16, 13, COLOUR_BUSY);
    // A two-pixel white border around the red disc.
    EXPECT_EQ(pixel(image, 1, 16), COLOUR_WHITE);
    EXPECT_EQ(pixel(image, 2, 16), COLOUR_WHITE);
    EXPECT_EQ(pixel(image, 3, 16), COLOUR_BUSY);
    EXPECT_EQ(pixel(image, 0, 16), TRANSPARENT);

    // A colour with zero alpha still overwrites the red: draw_disc does not blend.
    const Colour half_clear = {1, 2, 3, 0};
    draw_disc(image, 16, 16, 4, half_clear);
    EXPECT_EQ(pixel(image, 16, 16), half_clear);
}

TEST(DrawDigit, DrawsEachGlyphOfTheTable) {
    for (uint32_t digit = 0; digit < 10; ++digit) {
        for (uint32_t s : {1u, 2u, 3u}) {
            shell::Image image = new_canvas();
            // The glyph is drawn from (4, 6) as 3 x 5 blocks of s pixels each; the checks read it
            // back at the same origin and scale.
            draw_digit(image, digit, 4, 6, s);
            EXPECT_EQ(read_glyph(image, 4, 6, s), GLYPH_ROWS[digit]) << digit << " at scale " << s;
            EXPECT_EQ(count_colour(image, COLOUR_WHITE), painted_cells(GLYPH_ROWS[digit]) * s * s);
        }
    }
}

TEST(DrawDigit, ClipsAtTheRightAndBottomEdges) {
    shell::Image image = new_canvas();
    // Only columns 30 and 31 and rows 29 to 31 lie on the canvas, which is the top-left 3 x 2
    // block of the 8 glyph and is all painted.
    draw_digit(image, 8, 30, 29, 3);  // 9 x 15 pixels from (30, 29): only 2 x 3 fit
    EXPECT_EQ(count_colour(image, COLOUR_WHITE), 6u);
    EXPECT_EQ(pixel(image, 31, 31), COLOUR_WHITE);
}

// Radius 11 at (16, 16) paints 377 pixels, the same count as the disc case above. x = 5 is 11 from
// the centre and painted; x = 4 is 12 away and left clear.
TEST(StatusDotIcon, IsADotOfRadius11OnTransparency) {
    for (const Colour& colour : {COLOUR_ONLINE, COLOUR_BUSY}) {
        shell::Image dot = status_dot_icon(colour);
        ASSERT_TRUE(shell::is_tray_image(dot));
        EXPECT_EQ(count_colour(dot, colour), 377u);
        EXPECT_EQ(count_colour(dot, TRANSPARENT), 32u * 32u - 377u);
        EXPECT_EQ(pixel(dot, 16, 16), colour);
        EXPECT_EQ(pixel(dot, 5, 16), colour);
        EXPECT_EQ(pixel(dot, 4, 16), TRANSPARENT);
    }
}

TEST(RenderBadgeIcon, OneDigitBelowTen) {
    for (uint32_t count : {0u, 3u, 7u, 9u}) {
        shell::Image badge = render_badge_icon(count);
        // A single digit is drawn at scale 3 from (11, 8), 9 x 15 pixels, which lies close to the
        // centre of the badge.
        EXPECT_EQ(read_glyph(badge, 11, 8, 3), GLYPH_ROWS[count]) << count;
        // Each painted cell is 3 x 3 = 9 white pixels, and no other white lies inside the red
        // disc.
        EXPECT_EQ(white_inside_badge(badge), painted_cells(GLYPH_ROWS[count]) * 9) << count;
    }
}

TEST(RenderBadgeIcon, TwoSmallerDigitsBelowAHundred) {
    for (uint32_t count : {10u, 42u, 99u}) {
        shell::Image badge = render_badge_icon(count);
        const char* tens = GLYPH_ROWS[count / 10];
        const char* units = GLYPH_ROWS[count % 10];
        // The two digits are drawn at scale 2, each 6 pixels wide, at x = 9 and x = 17 (a 2-pixel
        // gap) from y = 11, and each cell counts 4 white pixels.
        EXPECT_EQ(read_glyph(badge, 9, 11, 2), tens) << count;
        EXPECT_EQ(read_glyph(badge, 17, 11, 2), units) << count;
        EXPECT_EQ(white_inside_badge(badge), (painted_cells(tens) + painted_cells(units)) * 4) << count;
    }
}

TEST(RenderBadgeIcon, NoDigitFromAHundredOn) {
    for (uint32_t count : {100u, 1000u, 4294967295u}) {
        shell::Image badge = render_badge_icon(count);
        EXPECT_EQ(white_inside_badge(badge), 0u) << count;
        // From 100 on, the badge is the red disc of radius 13 (529 pixels) inside a white disc of
        // radius 15 (709 pixels), which leaves a 180-pixel white ring and no digits.
        EXPECT_EQ(count_colour(badge, COLOUR_BUSY), 529u) << count;
        EXPECT_EQ(count_colour(badge, COLOUR_WHITE), 709u - 529u) << count;
    }
}

TEST(RenderBadgeIcon, CornersStayTransparent) {
    for (uint32_t count : {0u, 7u, 42u, 99u, 100u, 4294967295u}) {
        shell::Image badge = render_badge_icon(count);
        for (auto [x, y] : {std::pair{0u, 0u}, {31u, 0u}, {0u, 31u}, {31u, 31u}})
            EXPECT_EQ(pixel(badge, x, y), TRANSPARENT) << count << " at " << x << "," << y;
        // Whatever the count, nothing is drawn outside the radius-15 disc, so 1024 - 709 pixels
        // stay clear.
        EXPECT_EQ(count_colour(badge, TRANSPARENT), 32u * 32u - 709u) << count;
    }
}

TEST(RenderTrayImage, DrawsTheDotColourOfTheStatusOverTheIcon) {
    const shell::Image icon = load_app_icon();
    // Only the exact strings "busy" and "away" choose their colours; a different case, an added
    // space, an empty status or an unknown one all give the online colour.
    const std::vector<std::pair<std::string, Colour>> cases = {
        {"busy", COLOUR_BUSY},     {"away", COLOUR_AWAY},   {"online", COLOUR_ONLINE},
        {"Busy", COLOUR_ONLINE},   {"", COLOUR_ONLINE},     {"busy ", COLOUR_ONLINE},
        {"dnd", COLOUR_ONLINE},
    };
    for (const auto& [status, colour] : cases) {
        shell::Image image = render_tray_image(status);
        ASSERT_TRUE(shell::is_tray_image(image));
        // The dot: centred on (27, 27), 5 pixels of colour, then a white
        // ring up to 6, then the icon.
        const std::pair<std::pair<int, int>, Colour> drawn[] = {
            {{27, 27}, colour},       {{27, 22}, colour},       {{31, 27}, colour},
            {{24, 23}, colour},       {{21, 27}, COLOUR_WHITE}, {{27, 21}, COLOUR_WHITE},
            {{23, 23}, COLOUR_WHITE}, {{31, 31}, COLOUR_WHITE},
        };
        for (const auto& [at, want] : drawn)
            EXPECT_EQ(pixel(image, at.first, at.second), want) << status << " at " << at.first << "," << at.second;
        for (auto [x, y] : {std::pair{20, 27}, {27, 20}, {22, 22}, {0, 0}, {16, 16}, {31, 20}})
            EXPECT_EQ(pixel(image, x, y), pixel(icon, x, y)) << status << " at " << x << "," << y;
    }
}

TEST(LoadAppIcon, DecodesTheEmbeddedIconToRgba) {
    // Decodes the embedded 32-pixel PNG directly, without load_app_icon, so a decoding failure
    // fails this test instead of stopping the program.
    auto icon = decode_icon_png(tray_icon_png());
    ASSERT_TRUE(icon);
    EXPECT_TRUE(shell::is_tray_image(*icon));
    // The artwork is not all transparent: the dot must sit on something.
    EXPECT_LT(count_colour(*icon, TRANSPARENT), 32u * 32u);
}

TEST(LoadAppIcon, RefusesWhatIsNotA32PixelPng) {
    // A truncated file, an empty buffer and the embedded icons of any other size must all be
    // refused, because is_tray_image needs exactly 32 x 32.
    std::vector<uint8_t> damaged(tray_icon_png().begin(), tray_icon_png().end());
    damaged.resize(damaged.size() / 2);
    EXPECT_FALSE(decode_icon_png(damaged));
    EXPECT_FALSE(decode_icon_png({}));
    for (const auto& other : build::ICON_PNGS)
        if (other.size != 32) {
            EXPECT_FALSE(decode_icon_png(other.png)) << other.size;
        }
}

TEST(LoadAppIconDeathTest, StopsTheProgramWhenTheIconDoesNotDecode) {
    // The threadsafe style runs the death test in a freshly started process, and the printed
    // message must contain the given text.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<uint8_t> garbage(64, 0x42);
    EXPECT_DEATH(load_app_icon(garbage), "icons/32x32.png introuvable");
}

TEST(TrayTooltip, CountsUnreadMessagesInFrench) {
    // A count of 0 leaves out the dash and count entirely. 1 takes the singular form and every
    // other count the plural. The largest uint32 is printed in full.
    const std::vector<std::pair<uint32_t, std::string>> cases = {
        {0, "VELNA Chat"},
        {1, "VELNA Chat \xE2\x80\x94 1 message non lu"},
        {2, "VELNA Chat \xE2\x80\x94 2 messages non lus"},
        {10, "VELNA Chat \xE2\x80\x94 10 messages non lus"},
        {4294967295u, "VELNA Chat \xE2\x80\x94 4294967295 messages non lus"},
    };
    for (const auto& [count, text] : cases) EXPECT_EQ(tray_tooltip(count), text) << count;
}

TEST(RenderBadgedWindowIcon, PutsTheHalfSizeBadgeOverTheLowerRightQuarter) {
    const shell::Image icon = load_app_icon();
    const shell::Image badged = render_badged_window_icon(7);
    ASSERT_TRUE(shell::is_tray_image(badged));
    // Every pixel outside the lower-right quarter (x and y both 16 or more) must equal the plain
    // icon.
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x)
            if (x < 16 || y < 16) {
                ASSERT_EQ(pixel(badged, x, y), pixel(icon, x, y)) << x << "," << y;
            }
    // Badge pixel (1, 0) is transparent: the icon shows through; (5, 16)
    // is red, (13, 8) white (the top bar of the 7).
    EXPECT_EQ(pixel(badged, 18, 24), COLOUR_BUSY);
    EXPECT_EQ(pixel(badged, 22, 20), COLOUR_WHITE);
    // Different counts must give different images, so the badge depends on the count.
    EXPECT_NE(render_badged_window_icon(7), render_badged_window_icon(8));
}

TEST(RenderBadgedWindowIcon, KeepsTwoDigitsLegibleAtHalfSize) {
    for (uint32_t count : {10u, 42u, 99u}) {
        const shell::Image badged = render_badged_window_icon(count);
        // At half size, two-digit counts are read back as glyphs with 1-pixel blocks at x = 20 and
        // x = 24, starting at y = 22.
        EXPECT_EQ(read_glyph(badged, 20, 22, 1), GLYPH_ROWS[count / 10]) << count;
        EXPECT_EQ(read_glyph(badged, 24, 22, 1), GLYPH_ROWS[count % 10]) << count;
    }
}

}  // namespace
}  // namespace velna
