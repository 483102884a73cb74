/*
 * Tests the tray_protocol helpers that turn tray data into desktop-bus payloads, and
 * check_tray_options. The helpers cover the tray icon as a status-notifier pixmap, the tooltip,
 * the bus name, the launcher count update and its object path, and menu items with optional PNG
 * icons. Images come from new_canvas, a blank 32 x 32 RGBA canvas, so each test knows every pixel
 * it did not set.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/tray.h"
#include "shell/tray_payloads.h"
#include "tray/tray_render.h"

namespace velna::shell {
namespace {

namespace tp = tray_protocol;

// Writes the given RGBA values into the first pixels of a blank canvas and leaves the rest zero.
Image image_with(std::vector<std::array<uint8_t, 4>> first_pixels) {
    Image image = velna::new_canvas();
    for (std::size_t i = 0; i < first_pixels.size(); ++i)
        for (std::size_t c = 0; c < 4; ++c) image.rgba[i * 4 + c] = first_pixels[i][c];
    return image;
}

// Each pixel's four bytes are reordered from RGBA to ARGB: {0x11, 0x22, 0x33, 0x44} becomes 0x44,
// 0x11, 0x22, 0x33, with alpha first.
TEST(SniPixmap, IsArgbInNetworkByteOrder) {
    const Image image = image_with({{0x11, 0x22, 0x33, 0x44}, {255, 0, 0, 255}, {1, 2, 3, 0}});
    const tp::SniPixmap pixmap = tp::sni_pixmap(image);
    EXPECT_EQ(pixmap.width, 32);
    EXPECT_EQ(pixmap.height, 32);
    ASSERT_EQ(pixmap.argb.size(), 32u * 32u * 4u);
    EXPECT_EQ(std::vector<uint8_t>(pixmap.argb.begin(), pixmap.argb.begin() + 12),
              (std::vector<uint8_t>{0x44, 0x11, 0x22, 0x33, 255, 255, 0, 0, 0, 1, 2, 3}));
    // The untouched pixels stay all zero, so the conversion adds nothing to transparent pixels.
    EXPECT_EQ(std::vector<uint8_t>(pixmap.argb.begin() + 12, pixmap.argb.end()),
              std::vector<uint8_t>(pixmap.argb.size() - 12, 0));
}

TEST(SniPixmap, TheTrayDotReadsBackAsItsColour) {
    const tp::SniPixmap pixmap = tp::sni_pixmap(velna::render_tray_image("away"));
    // The byte offset of pixel (27, 27) in a 32-wide buffer of 4 bytes per pixel, the centre of
    // the status dot.
    const std::size_t at = (27 * 32 + 27) * 4;
    EXPECT_EQ(std::vector<uint8_t>(pixmap.argb.begin() + at, pixmap.argb.begin() + at + 4),
              (std::vector<uint8_t>{255, 255, 159, 67}));
}

TEST(SniToolTip, CarriesTheTextAsTitleWithoutIcon) {
    const tp::SniToolTip tooltip = tp::sni_tooltip("VELNA Chat \xE2\x80\x94 3 messages non lus");
    EXPECT_EQ(tooltip.icon_name, "");
    EXPECT_TRUE(tooltip.icons.empty());
    EXPECT_EQ(tooltip.title, "VELNA Chat \xE2\x80\x94 3 messages non lus");
    EXPECT_EQ(tooltip.text, "");
}

TEST(SniBusName, FollowsTheWatchersNamingRule) {
    // The name is the fixed prefix, then the process id and the instance number, joined by dashes.
    EXPECT_EQ(tp::sni_bus_name(4242, 1), "org.kde.StatusNotifierItem-4242-1");
}

TEST(LauncherUpdate, NamesTheDesktopFileAndHidesTheCountAtZero) {
    struct Case {
        uint32_t count;
        int64_t want;
        bool visible;
    };
    // The count is widened to int64 without change up to the largest uint32, and only zero hides
    // the badge.
    for (const auto& c : {Case{0, 0, false}, Case{1, 1, true}, Case{3, 3, true},
                          Case{4294967295u, 4294967295LL, true}}) {
        const tp::LauncherUpdate update = tp::launcher_update("com.velna.chat", c.count);
        EXPECT_EQ(update.app_uri, "application://com.velna.chat.desktop");
        EXPECT_EQ(update.count, c.want);
        EXPECT_EQ(update.count_visible, c.visible) << c.count;
    }
}

TEST(LauncherUpdate, ObjectPathKeepsOnlyLegalCharacters) {
    // Dots and dashes in the application id become underscores under the fixed launcher path, and
    // letters, digits and underscores pass unchanged.
    EXPECT_EQ(tp::launcher_object_path("com.velna-chat.App_2"),
              "/com/canonical/unity/launcherentry/com_velna_chat_App_2");
}

TEST(DbusmenuItem, DescribesItemsAndSeparators) {
    const auto separator = tp::dbusmenu_item(TrayMenuEntry::separator());
    EXPECT_EQ(separator.type, "separator");
    EXPECT_EQ(separator.label, "");
    EXPECT_TRUE(separator.icon_png.empty());

    const auto greyed = tp::dbusmenu_item(TrayMenuEntry::item("version", "VELNA Chat v1.0.11", false));
    EXPECT_EQ(greyed.type, "standard");
    EXPECT_EQ(greyed.label, "VELNA Chat v1.0.11");
    EXPECT_FALSE(greyed.enabled);
    EXPECT_TRUE(greyed.icon_png.empty());

    EXPECT_EQ(tp::dbusmenu_label("Occupé"), "Occupé");
    // Each underscore is doubled, so "a_b__c" becomes "a__b____c"; text without underscores,
    // accented letters included, is left as it is.
    EXPECT_EQ(tp::dbusmenu_label("a_b__c"), "a__b____c");
}

TEST(DbusmenuItem, IconIsThePngOfTheImage) {
    const Image dot = velna::status_dot_icon(velna::COLOUR_BUSY);
    const auto item = tp::dbusmenu_item(TrayMenuEntry::item("busy", "Occupé", true, dot));
    ASSERT_GT(item.icon_png.size(), 8u);
    // The first eight bytes must be the standard PNG signature, and decoding them must give back
    // the same image.
    EXPECT_EQ(std::vector<uint8_t>(item.icon_png.begin(), item.icon_png.begin() + 8),
              (std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}));
    auto decoded = velna::decode_icon_png(item.icon_png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, dot);
}

TEST(EncodePng, RefusesAMalformedImage) {
    // A buffer shorter than width x height x 4 and a zero-sized image both yield no PNG.
    EXPECT_FALSE(tp::encode_png(Image{32, 32, std::vector<uint8_t>(10)}));
    EXPECT_FALSE(tp::encode_png(Image{0, 0, {}}));
}

TEST(CheckTrayOptions, AcceptsWellFormedOptionsOnly) {
    auto base = [] {
        TrayOptions options;
        options.id = "velna-tray";
        options.image = velna::new_canvas();
        // The base options are valid with two separators in a row and a disabled item without an
        // icon, so the refusals below each come from one change alone.
        options.menu = {TrayMenuEntry::item("a", "A", true, velna::new_canvas()), TrayMenuEntry::separator(),
                        TrayMenuEntry::separator(), TrayMenuEntry::item("b", "B", false)};
        return options;
    };
    EXPECT_TRUE(check_tray_options(base()).ok());

    struct Case {
        const char* what;
        std::function<void(TrayOptions&)> change;
    };
    // Each refused case changes exactly one thing: an empty id, an image that is not 32 x 32, a
    // pixel buffer one byte short, a menu id used twice, an item with an empty id, or an item icon
    // of the wrong height.
    const std::vector<Case> refused = {
        {"no id", [](TrayOptions& o) { o.id.clear(); }},
        {"small image", [](TrayOptions& o) { o.image = Image{16, 16, std::vector<uint8_t>(16 * 16 * 4)}; }},
        {"short buffer", [](TrayOptions& o) { o.image.rgba.pop_back(); }},
        {"repeated id", [](TrayOptions& o) { o.menu.push_back(TrayMenuEntry::item("a", "again")); }},
        {"item without id", [](TrayOptions& o) { o.menu.push_back(TrayMenuEntry::item("", "none")); }},
        {"bad icon", [](TrayOptions& o) { o.menu[0].icon = Image{32, 31, std::vector<uint8_t>(32 * 31 * 4)}; }},
    };
    for (const auto& c : refused) {
        TrayOptions options = base();
        c.change(options);
        EXPECT_FALSE(check_tray_options(options).ok()) << c.what;
    }
}

}  // namespace
}  // namespace velna::shell
