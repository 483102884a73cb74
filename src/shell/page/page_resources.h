// What one document has created through the page interface: images, menus,
// menu items and tray icons, under ids that are unique in the process and
// never reused, so that an id another document holds (or one already
// closed) is simply unknown here. The table is plain data and checks every
// cap; the platform's part of a tray icon rides along type-erased and is
// destroyed with its entry. Not thread-safe: the owner touches it on one
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"
#include "shell/tray.h"

namespace velna::shell {

// Caps, each with its own error.
inline constexpr std::size_t MAX_DOCUMENT_RESOURCES = 10'000;
inline constexpr std::size_t MAX_DOCUMENT_TRAY_ICONS = 16;
inline constexpr uint64_t MAX_DOCUMENT_PIXEL_BYTES = uint64_t{512} << 20;
inline constexpr uint32_t MAX_IMAGE_SIDE = 8192;
inline constexpr uint64_t MAX_IMAGE_PIXEL_BYTES = uint64_t{256} << 20;
inline constexpr std::size_t MAX_MENU_ITEMS = 1000;  // in one menu, its submenus included
inline constexpr std::size_t MAX_MENU_DEPTH = 8;     // a menu and 7 levels of submenus
inline constexpr std::size_t MAX_MENU_TEXT_BYTES = 1024;

// Checks a size against the image caps: "" when it fits, else the reason.
std::string image_size_problem(uint64_t width, uint64_t height);

// Standard base64 (RFC 4648, with padding), how pages pass bytes. Decoding
// fails on any other character, bad padding or a length not a multiple of 4.
std::optional<std::vector<uint8_t>> decode_base64(std::string_view text);
std::string encode_base64(const std::vector<uint8_t>& bytes);

enum class ResourceKind { Image, Menu, MenuItem, Tray };

// The editing commands a predefined item runs in its window.
enum class MenuAction { None, Undo, Redo, Cut, Copy, Paste, SelectAll };

struct MenuNode {
    enum class Type { Menu, Normal, Check, Separator, Submenu, Predefined };
    Type type = Type::Normal;
    std::string text;  // with '_' marking the access key
    bool enabled = true;
    bool checked = false;
    std::string accelerator;                // as the page wrote it, checked by the platform
    std::shared_ptr<const Image> icon;      // scaled copy; null: none
    MenuAction action = MenuAction::None;   // Predefined only
    std::string channel;                    // where clicks are heard; empty: nowhere
    uint64_t parent = 0;                    // the menu or submenu holding it; 0: none
    std::vector<uint64_t> children;         // Menu and Submenu only

    bool holds_items() const { return type == Type::Menu || type == Type::Submenu; }
};

struct TrayState {
    std::string id;  // the page's own name for it, unique in the document
    std::shared_ptr<const Image> icon;
    std::string tooltip;
    std::string title;
    bool visible = true;
    bool icon_as_template = false;
    bool menu_on_left_click = true;
    uint64_t menu = 0;  // a menu resource, or 0
    std::string channel;
    std::shared_ptr<void> platform;  // the icon on the desktop; destroyed with the entry
};

// The caps of one document's table.
struct ResourceLimits {
    std::size_t resources = MAX_DOCUMENT_RESOURCES;
    std::size_t tray_icons = MAX_DOCUMENT_TRAY_ICONS;
    uint64_t pixel_bytes = MAX_DOCUMENT_PIXEL_BYTES;
};

class ResourceTable {
public:
    explicit ResourceTable(ResourceLimits limits = {}) : limits_(limits) {}
    ~ResourceTable();
    ResourceTable(const ResourceTable&) = delete;
    ResourceTable& operator=(const ResourceTable&) = delete;

    std::size_t size() const { return entries_.size(); }
    uint64_t pixel_bytes() const { return pixel_bytes_; }
    std::size_t tray_count() const { return trays_; }

    // Each fails on a cap, with the reason; the id otherwise.
    Result<uint64_t> add_image(Image image);
    Result<uint64_t> add_menu_node(MenuNode node);
    Result<uint64_t> add_tray(TrayState tray);

    // Null when `id` is not this document's, or not of that kind.
    const Image* image(uint64_t id) const;
    std::shared_ptr<const Image> shared_image(uint64_t id) const;
    MenuNode* menu_node(uint64_t id);
    const MenuNode* menu_node(uint64_t id) const;
    TrayState* tray(uint64_t id);
    std::optional<ResourceKind> kind(uint64_t id) const;
    // The tray the page named `page_id`, or 0.
    uint64_t tray_by_page_id(std::string_view page_id) const;
    std::vector<uint64_t> tray_ids() const;

    // Puts `items` into `menu` (a Menu or a Submenu) at `position` (clamped
    // to the end), in order. Checks all first: each must be an item of this
    // document in no menu yet, not `menu` or one of its ancestors, listed
    // once; the menu must stay within MAX_MENU_DEPTH and MAX_MENU_ITEMS.
    Result<void> insert_items(uint64_t menu, const std::vector<uint64_t>& items, std::size_t position);
    // Takes `item` out of `menu`; false when it was not there.
    bool remove_item(uint64_t menu, uint64_t item);

    // Releases one resource: an item leaves its menu, a menu's items are
    // left without one, a tray using a menu loses it. False when unknown.
    bool close(uint64_t id);
    // Releases everything.
    void clear();

    // Called after any change a shown menu may need to follow.
    std::function<void()> on_menu_changed;
    void menu_changed() const {
        if (on_menu_changed) on_menu_changed();
    }

private:
    struct Entry {
        ResourceKind kind;
        std::shared_ptr<const Image> image;
        std::unique_ptr<MenuNode> menu;
        std::unique_ptr<TrayState> tray;
    };
    Result<uint64_t> add(Entry entry);
    std::size_t depth_above(uint64_t menu) const;  // 1 for a root menu
    std::size_t height(uint64_t node) const;       // 1 for a leaf
    std::size_t tree_size(uint64_t node) const;    // items below `node`, nested ones too
    uint64_t root_of(uint64_t node) const;

    ResourceLimits limits_;
    std::map<uint64_t, Entry> entries_;
    uint64_t pixel_bytes_ = 0;
    std::size_t trays_ = 0;
};

}  // namespace velna::shell
