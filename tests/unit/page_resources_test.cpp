/*
 * Tests ResourceTable, the per-document store of images, menu nodes and tray icons under numeric
 * ids. Adds are checked against caps on count, pixel bytes, tray icons, menu depth and menu size,
 * and a refused add leaves the table unchanged and usable. Closing a resource also unlinks it:
 * items leave their menu, a closed menu frees its items, tray icons drop it, and a tray's platform
 * handle is released.
 */
#include "shell/page/page_resources.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace velna::shell {
namespace {

// Every image is RGBA, 4 bytes per pixel, sized in size_t; pixels(2, 2) is 16 bytes, the figure
// pixel_bytes reports later.
Image pixels(uint32_t width, uint32_t height) {
    return Image{width, height, std::vector<uint8_t>(std::size_t{width} * height * 4, 0x7f)};
}

MenuNode node(MenuNode::Type type, std::string text = "x") {
    MenuNode n;
    n.type = type;
    n.text = std::move(text);
    return n;
}

TrayState tray_named(std::string id, uint64_t menu = 0) {
    TrayState tray;
    tray.id = std::move(id);
    tray.menu = menu;
    return tray;
}

// Unwraps the new id with value(), so it is only used where the add must succeed.
uint64_t add(ResourceTable& table, MenuNode::Type type) { return table.add_menu_node(node(type)).value(); }

TEST(PageResources, ImageSizeCapsNameTheReason) {
    // A side beyond 8192 gets the side message even when the product would be huge, as with 2^40
    // by 2^40; 8192 x 8192 x 4 = 268435456 bytes, exactly 256 MiB, is accepted.
    struct Case {
        uint64_t width, height;
        const char* says;  // "" when it fits
    } cases[] = {
        {1, 1, ""},
        {8192, 8192, ""},  // exactly 256 MiB
        {0, 5, "each side must be 1 to 8192"},
        {8193, 1, "each side must be 1 to 8192"},
        {1, 8193, "each side must be 1 to 8192"},
        {uint64_t{1} << 40, uint64_t{1} << 40, "each side must be 1 to 8192"},
    };
    for (const auto& c : cases) {
        const std::string problem = image_size_problem(c.width, c.height);
        if (*c.says == 0) EXPECT_EQ(problem, "") << c.width << "x" << c.height;
        else EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
    }
}

// Two separate tables never hand out the same id, and ids keep growing across them: c, made after
// b in the other table, is larger. After closing a, only c's 16 bytes count.
TEST(PageResources, IdsAreNeverReusedAndForeignOrClosedIdsAreUnknown) {
    ResourceTable first, second;
    const uint64_t a = first.add_image(pixels(2, 2)).value();
    const uint64_t b = second.add_image(pixels(2, 2)).value();
    EXPECT_NE(a, b);
    EXPECT_EQ(first.image(b), nullptr) << "another document's id";
    EXPECT_EQ(second.image(a), nullptr);
    EXPECT_TRUE(first.close(a));
    EXPECT_FALSE(first.close(a)) << "closed twice";
    EXPECT_EQ(first.image(a), nullptr);
    const uint64_t c = first.add_image(pixels(2, 2)).value();
    EXPECT_GT(c, b) << "an id is never handed out again";
    EXPECT_EQ(first.pixel_bytes(), 16u);
}

TEST(PageResources, CountAndPixelCapsRefuseAndKeepTheTableUsable) {
    ResourceTable table;
    // The count cap covers every kind together: filling it with menu nodes makes the next image
    // fail too, with a message naming 10000 resources.
    for (std::size_t i = 0; i < MAX_DOCUMENT_RESOURCES; ++i) ASSERT_TRUE(table.add_menu_node(node(MenuNode::Type::Normal)));
    auto over = table.add_image(pixels(1, 1));
    ASSERT_FALSE(over);
    EXPECT_NE(over.error().message.find("10000 resources"), std::string::npos);
    table.clear();
    EXPECT_EQ(table.size(), 0u);

    // The pixel budget, on a small scale (2 MiB): two images of 1 MiB fit,
    // four more bytes do not.
    ResourceTable small(ResourceLimits{.pixel_bytes = 2 << 20});
    // 512 x 512 x 4 = 1048576 bytes, 1 MiB, so two images use the 2 MiB budget exactly and a 1 x 1
    // image's 4 bytes overflow it.
    ASSERT_TRUE(small.add_image(pixels(512, 512)));
    const uint64_t second = small.add_image(pixels(512, 512)).value();
    auto third = small.add_image(pixels(1, 1));
    ASSERT_FALSE(third);
    EXPECT_NE(third.error().message.find("more than 2 MiB"), std::string::npos);
    small.close(second);
    EXPECT_TRUE(small.add_image(pixels(1, 1))) << "closing gives the budget back";
}

TEST(PageResources, ImagesWhosePixelsDoNotMatchTheirSizeAreRefused) {
    ResourceTable table;
    Image wrong = pixels(4, 4);
    // A 4 x 4 image needs 64 bytes; one fewer is refused and nothing is added.
    wrong.rgba.pop_back();
    EXPECT_FALSE(table.add_image(wrong));
    EXPECT_EQ(table.size(), 0u);
}

TEST(PageResources, TrayCapAndIdsUniqueInTheDocument) {
    ResourceTable table;
    for (std::size_t i = 0; i < MAX_DOCUMENT_TRAY_ICONS; ++i)
        ASSERT_TRUE(table.add_tray(tray_named("t" + std::to_string(i))));
    auto over = table.add_tray(tray_named("more"));
    ASSERT_FALSE(over);
    EXPECT_NE(over.error().message.find("16 tray icons"), std::string::npos);
    // tray_by_page_id maps the page's own string id to the table id; after closing, t3 is free
    // again while t4 is still taken.
    table.close(table.tray_by_page_id("t3"));
    EXPECT_FALSE(table.add_tray(tray_named("t4"))) << "an id the page already uses";
    EXPECT_TRUE(table.add_tray(tray_named("t3")));
}

TEST(PageResources, ClosingATrayDestroysItsPlatformPart) {
    ResourceTable table;
    int destroyed = 0;
    TrayState state = tray_named("x");
    // The deleter counts releases; the state is moved into the table, so no copy in the test keeps
    // it alive and the count shows when the table lets go.
    state.platform = std::shared_ptr<void>(new int(0), [&](void* p) {
        delete static_cast<int*>(p);
        ++destroyed;
    });
    const uint64_t id = table.add_tray(std::move(state)).value();
    ASSERT_EQ(destroyed, 0);
    table.close(id);
    EXPECT_EQ(destroyed, 1);
    TrayState other = tray_named("y");
    other.platform = std::shared_ptr<void>(new int(0), [&](void* p) {
        delete static_cast<int*>(p);
        ++destroyed;
    });
    ASSERT_TRUE(table.add_tray(std::move(other)));
    table.clear();
    EXPECT_EQ(destroyed, 2) << "clear releases every tray icon";
}

TEST(PageResources, MenuInsertionRules) {
    using T = MenuNode::Type;
    // Each case builds its own table and returns a menu and the ids to insert at position 0; a
    // failing insert must leave that menu's children as they were.
    struct Case {
        const char* name;
        // Builds the situation and answers the menu and the items to insert.
        std::function<std::pair<uint64_t, std::vector<uint64_t>>(ResourceTable&)> build;
        const char* error;  // "" when it succeeds
    } cases[] = {
        {"items go in", [](ResourceTable& t) { return std::pair{add(t, T::Menu), std::vector{add(t, T::Normal), add(t, T::Check)}}; }, ""},
        {"a menu is not an item",
         [](ResourceTable& t) { return std::pair{add(t, T::Menu), std::vector{add(t, T::Menu)}}; }, "is a menu"},
        {"an item is not a menu",
         [](ResourceTable& t) { return std::pair{add(t, T::Normal), std::vector{add(t, T::Normal)}}; }, "is not a menu"},
        {"unknown item", [](ResourceTable& t) { return std::pair{add(t, T::Menu), std::vector<uint64_t>{1ull << 50}}; },
         "unknown resource"},
        {"listed twice",
         [](ResourceTable& t) {
             const uint64_t i = add(t, T::Normal);
             return std::pair{add(t, T::Menu), std::vector{i, i}};
         },
         "listed twice"},
        {"already in a menu",
         [](ResourceTable& t) {
             const uint64_t i = add(t, T::Normal);
             (void)t.insert_items(add(t, T::Menu), {i}, 0);
             return std::pair{add(t, T::Menu), std::vector{i}};
         },
         "already in a menu"},
        {"into itself",
         [](ResourceTable& t) {
             // outer already holds inner, so putting outer into inner would make a loop.
             const uint64_t outer = add(t, T::Submenu), inner = add(t, T::Submenu);
             (void)t.insert_items(outer, {inner}, 0);
             return std::pair{inner, std::vector{outer}};
         },
         "cannot go into itself"},
        {"eight levels fit",
         [](ResourceTable& t) {
             // The top menu is level 1 and the loop adds submenus at levels 2 to 7, so the new
             // item sits at level 8, the deepest allowed.
             uint64_t top = add(t, T::Menu), at = top;
             for (int level = 2; level < 8; ++level) {
                 const uint64_t sub = add(t, T::Submenu);
                 (void)t.insert_items(at, {sub}, 0);
                 at = sub;
             }
             return std::pair{at, std::vector{add(t, T::Normal)}};
         },
         ""},
        {"nine levels do not",
         [](ResourceTable& t) {
             // The same chain, but the loop runs to level 8, so the item would land at level 9.
             uint64_t top = add(t, T::Menu), at = top;
             for (int level = 2; level < 9; ++level) {
                 const uint64_t sub = add(t, T::Submenu);
                 (void)t.insert_items(at, {sub}, 0);
                 at = sub;
             }
             return std::pair{at, std::vector{add(t, T::Normal)}};
         },
         "deeper than 8"},
        {"a thousand items fit, with the submenu's",
         [](ResourceTable& t) {
             // Nested items count toward the menu: 500 in the submenu, the submenu itself and 499
             // more make exactly 1000.
             const uint64_t menu = add(t, T::Menu), sub = add(t, T::Submenu);
             std::vector<uint64_t> inner;
             for (int i = 0; i < 500; ++i) inner.push_back(add(t, T::Normal));
             (void)t.insert_items(sub, inner, 0);
             std::vector<uint64_t> outer{sub};
             for (int i = 0; i < 499; ++i) outer.push_back(add(t, T::Normal));
             return std::pair{menu, outer};
         },
         ""},
        {"the thousand and first does not",
         [](ResourceTable& t) {
             // One more direct item makes 500 + 1 + 500 = 1001, over the limit.
             const uint64_t menu = add(t, T::Menu), sub = add(t, T::Submenu);
             std::vector<uint64_t> inner;
             for (int i = 0; i < 500; ++i) inner.push_back(add(t, T::Normal));
             (void)t.insert_items(sub, inner, 0);
             std::vector<uint64_t> outer{sub};
             for (int i = 0; i < 500; ++i) outer.push_back(add(t, T::Normal));
             return std::pair{menu, outer};
         },
         "more than 1000 items"},
    };
    for (const auto& c : cases) {
        ResourceTable table;
        auto [menu, items] = c.build(table);
        const std::size_t before = table.menu_node(menu) ? table.menu_node(menu)->children.size() : 0;
        auto put = table.insert_items(menu, items, 0);
        if (*c.error == 0) {
            EXPECT_TRUE(put) << c.name << ": " << (put ? "" : put.error().message);
        } else {
            ASSERT_FALSE(put) << c.name;
            EXPECT_NE(put.error().message.find(c.error), std::string::npos) << c.name << ": " << put.error().message;
            if (table.menu_node(menu)) {
                EXPECT_EQ(table.menu_node(menu)->children.size(), before) << c.name << ": no effect";
            }
        }
    }
}

TEST(PageResources, InsertPositionsRemoveAndClose) {
    using T = MenuNode::Type;
    ResourceTable table;
    int changes = 0;
    // Counts change notifications; the sequence below makes several menu changes, and only a lower
    // bound of 5 is checked.
    table.on_menu_changed = [&] { ++changes; };
    const uint64_t menu = add(table, T::Menu);
    const uint64_t a = add(table, T::Normal), b = add(table, T::Normal), c = add(table, T::Normal);
    ASSERT_TRUE(table.insert_items(menu, {a}, 0));
    // Position 99 is past the end and is clamped, putting c after a; b then goes in at index 1,
    // between them.
    ASSERT_TRUE(table.insert_items(menu, {c}, 99));  // clamped to the end
    ASSERT_TRUE(table.insert_items(menu, {b}, 1));
    EXPECT_EQ(table.menu_node(menu)->children, (std::vector{a, b, c}));
    EXPECT_TRUE(table.remove_item(menu, b));
    EXPECT_FALSE(table.remove_item(menu, b));
    // A removed item stays a live resource with parent 0, which is why the second removal fails.
    EXPECT_EQ(table.menu_node(b)->parent, 0u);
    EXPECT_TRUE(table.close(a));
    EXPECT_EQ(table.menu_node(menu)->children, (std::vector{c})) << "a closed item leaves its menu";
    // Closing a menu keeps its items but sets their parent to 0.
    EXPECT_TRUE(table.close(menu));
    EXPECT_EQ(table.menu_node(c)->parent, 0u) << "its items are free to go elsewhere";
    EXPECT_GE(changes, 5);

    const uint64_t shown = add(table, T::Menu);
    const uint64_t tray = table.add_tray(tray_named("t", shown)).value();
    // The tray icon referred to this menu by id; closing the menu resets that reference to 0.
    table.close(shown);
    EXPECT_EQ(table.tray(tray)->menu, 0u) << "a tray icon forgets a closed menu";
}

TEST(PageResources, Base64RoundTripsAndRefusesWhatIsNotBase64) {
    // Lengths 0 to 6 cover every remainder modulo three bytes, so each padding form is
    // round-tripped.
    for (std::string text : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
        std::vector<uint8_t> bytes(text.begin(), text.end());
        auto back = decode_base64(encode_base64(bytes));
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(*back, bytes);
    }
    // Four bytes leave one byte over, encoded as two characters and two padding signs. The
    // refusals below cover a length not a multiple of 4, a foreign character, padding followed by
    // data or placed first, and a space.
    EXPECT_EQ(encode_base64({'f', 'o', 'o', 'b'}), "Zm9vYg==");
    for (const char* bad : {"Zm9", "Zm9v!A==", "Zg=a", "=Zg=", "Zm9vYg==Zm9v", "Zm 9v"})
        EXPECT_FALSE(decode_base64(bad)) << bad;
}

}  // namespace
}  // namespace velna::shell
