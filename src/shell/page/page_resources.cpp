/*
 * Holds the images, menu nodes and tray icons a page creates, under ids drawn from one
 * process-wide counter. It limits how many entries, pixel bytes and tray icons a page may hold.
 * Menus form trees through parent ids and child id lists, which insert_items, remove_item and
 * close keep in step. Because ids start at 1, 0 means no parent or no menu. Closing an entry
 * detaches whatever referred to it, and base64 helpers convert byte vectors to and from text.
 */
#include "shell/page/page_resources.h"

#include <algorithm>
#include <atomic>

namespace velna::shell {

namespace {

// Shared by every document of the process: an id names one resource of one
// document, once.
std::atomic<uint64_t> last_resource_id{0};

// Whole mebibytes, rounded down: 1.5 MiB of bytes prints as "1 MiB".
std::string mib(uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

}  // namespace

std::string image_size_problem(uint64_t width, uint64_t height) {
    // Sides are checked before their product is taken; an empty result means the size is
    // acceptable.
    if (width == 0 || height == 0 || width > MAX_IMAGE_SIDE || height > MAX_IMAGE_SIDE)
        return "is " + std::to_string(width) + " x " + std::to_string(height) + " pixels; each side must be 1 to " +
               std::to_string(MAX_IMAGE_SIDE);
    if (width * height * 4 > MAX_IMAGE_PIXEL_BYTES)
        return "would hold " + std::to_string(width * height * 4) + " bytes of pixels; at most " +
               mib(MAX_IMAGE_PIXEL_BYTES) + " per image";
    return {};
}

namespace {
constexpr char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::optional<std::vector<uint8_t>> decode_base64(std::string_view text) {
    // Only padded input is accepted: 5 characters fail, and empty text gives an empty vector.
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        const bool last = at + 4 == text.size();
        int v[4];
        int padding = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text[at + i];
            // '=' may stand only third or fourth in the last group. "AB==" gives one byte and
            // "ABC=" two, while any other character after '=' fails.
            if (c == '=' && last && i >= 2) {
                v[i] = 0;
                ++padding;
                continue;
            }
            if (padding) return std::nullopt;  // data after '='
            v[i] = base64_value(c);
            if (v[i] < 0) return std::nullopt;
        }
        // Four 6-bit values make 24 bits, written out as three bytes less one per padding
        // character.
        const uint32_t bits = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
        out.push_back(uint8_t(bits >> 16));
        if (padding < 2) out.push_back(uint8_t(bits >> 8));
        if (padding < 1) out.push_back(uint8_t(bits));
    }
    return out;
}

std::string encode_base64(const std::vector<uint8_t>& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        // The last group may hold one or two bytes, so 4 bytes encode as 8 characters, the second
        // group ending in "==".
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - at);
        uint32_t bits = uint32_t(bytes[at]) << 16;
        if (n > 1) bits |= uint32_t(bytes[at + 1]) << 8;
        if (n > 2) bits |= uint32_t(bytes[at + 2]);
        out += BASE64[(bits >> 18) & 63];
        out += BASE64[(bits >> 12) & 63];
        out += n > 1 ? BASE64[(bits >> 6) & 63] : '=';
        out += n > 2 ? BASE64[bits & 63] : '=';
    }
    return out;
}

ResourceTable::~ResourceTable() { clear(); }

Result<uint64_t> ResourceTable::add(Entry entry) {
    // Every kind counts together against limits_.resources; an id is drawn only once the entry is
    // accepted.
    if (entries_.size() >= limits_.resources)
        return Error{"this page holds " + std::to_string(limits_.resources) +
                     " resources, the most it may; close some first"};
    const uint64_t id = ++last_resource_id;
    entries_.emplace(id, std::move(entry));
    return id;
}

Result<uint64_t> ResourceTable::add_image(Image image) {
    if (auto problem = image_size_problem(image.width, image.height); !problem.empty())
        return Error{"the image " + problem};
    const uint64_t bytes = image.rgba.size();
    // Computed in 64 bits; the pixels must be exactly 4 bytes for each of width times height.
    if (bytes != uint64_t{image.width} * image.height * 4) return Error{"the pixels do not match the size"};
    if (pixel_bytes_ + bytes > limits_.pixel_bytes)
        return Error{"this page's images would hold more than " + mib(limits_.pixel_bytes) +
                     " of pixels; close some first"};
    auto id = add(Entry{ResourceKind::Image, std::make_shared<const Image>(std::move(image)), nullptr, nullptr});
    // The pixel budget grows only when add succeeds, since add can still refuse on the resource
    // count.
    if (id) pixel_bytes_ += bytes;
    return id;
}

Result<uint64_t> ResourceTable::add_menu_node(MenuNode node) {
    // A new node starts detached, so links come only from insert_items, which sets both sides of
    // each link.
    node.parent = 0;
    node.children.clear();
    const auto kind = node.type == MenuNode::Type::Menu ? ResourceKind::Menu : ResourceKind::MenuItem;
    return add(Entry{kind, nullptr, std::make_unique<MenuNode>(std::move(node)), nullptr});
}

Result<uint64_t> ResourceTable::add_tray(TrayState tray) {
    if (trays_ >= limits_.tray_icons)
        return Error{"this page has " + std::to_string(limits_.tray_icons) +
                     " tray icons, the most it may; remove one first"};
    if (tray_by_page_id(tray.id)) return Error{"a tray icon \"" + tray.id + "\" already exists"};
    auto id = add(Entry{ResourceKind::Tray, nullptr, nullptr, std::make_unique<TrayState>(std::move(tray))});
    if (id) ++trays_;
    return id;
}

const Image* ResourceTable::image(uint64_t id) const { return shared_image(id).get(); }

// Shared ownership lets a caller keep an image after the page closes it; image() gives a raw
// pointer without that guarantee.
std::shared_ptr<const Image> ResourceTable::shared_image(uint64_t id) const {
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : it->second.image;
}

MenuNode* ResourceTable::menu_node(uint64_t id) {
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : it->second.menu.get();
}

const MenuNode* ResourceTable::menu_node(uint64_t id) const {
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : it->second.menu.get();
}

TrayState* ResourceTable::tray(uint64_t id) {
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : it->second.tray.get();
}

std::optional<ResourceKind> ResourceTable::kind(uint64_t id) const {
    auto it = entries_.find(id);
    if (it == entries_.end()) return std::nullopt;
    return it->second.kind;
}

uint64_t ResourceTable::tray_by_page_id(std::string_view page_id) const {
    // Linear scan; 0 means no tray has that page id.
    for (const auto& [id, entry] : entries_)
        if (entry.tray && entry.tray->id == page_id) return id;
    return 0;
}

std::vector<uint64_t> ResourceTable::tray_ids() const {
    std::vector<uint64_t> ids;
    for (const auto& [id, entry] : entries_)
        if (entry.tray) ids.push_back(id);
    return ids;
}

uint64_t ResourceTable::root_of(uint64_t node) const {
    // Climbs parent links to the top; an id that is no menu node is returned as it is.
    while (const MenuNode* n = menu_node(node)) {
        if (!n->parent) break;
        node = n->parent;
    }
    return node;
}

std::size_t ResourceTable::depth_above(uint64_t menu) const {
    // A top-level menu counts 1, and each parent above it adds 1.
    std::size_t depth = 1;
    for (const MenuNode* n = menu_node(menu); n && n->parent; n = menu_node(n->parent)) ++depth;
    return depth;
}

std::size_t ResourceTable::height(uint64_t node) const {
    const MenuNode* n = menu_node(node);
    std::size_t below = 0;
    if (n)
        for (uint64_t child : n->children) below = std::max(below, height(child));
    return below + 1;
}

std::size_t ResourceTable::tree_size(uint64_t node) const {
    const MenuNode* n = menu_node(node);
    std::size_t count = 0;
    // Counts descendants only, not the node itself: a menu holding one submenu of two items gives
    // 3.
    if (n)
        for (uint64_t child : n->children) count += 1 + tree_size(child);
    return count;
}

Result<void> ResourceTable::insert_items(uint64_t menu, const std::vector<uint64_t>& items, std::size_t position) {
    MenuNode* target = menu_node(menu);
    // Every item is checked before anything changes, so a refusal leaves all menus as they were.
    if (!target || !target->holds_items()) return Error{"is not a menu or a submenu"};
    const std::size_t depth = depth_above(menu);
    std::size_t added = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const uint64_t id = items[i];
        const MenuNode* item = menu_node(id);
        const std::string which = "item " + std::to_string(id);
        if (!item) return Error{"unknown resource " + std::to_string(id)};
        if (item->type == MenuNode::Type::Menu) return Error{which + " is a menu; only items go into menus"};
        if (item->parent) return Error{which + " is already in a menu; remove it from there first"};
        // A duplicate is found by counting earlier copies in the list, so the second copy is the
        // one reported.
        if (std::count(items.begin(), items.begin() + i, id)) return Error{which + " is listed twice"};
        for (uint64_t up = menu; up; up = menu_node(up)->parent)
            if (up == id) return Error{which + " holds this menu; a menu cannot go into itself"};
        // Adds the target's depth to the item's own height: an item of height 2 put into a menu at
        // depth 3 reaches 5.
        if (depth + height(id) > MAX_MENU_DEPTH)
            return Error{"the menu would nest deeper than " + std::to_string(MAX_MENU_DEPTH) + " levels"};
        added += 1 + tree_size(id);
    }
    // The whole tree from the root counts toward the item limit, not only this menu.
    if (tree_size(root_of(menu)) + added > MAX_MENU_ITEMS)
        return Error{"the menu would hold more than " + std::to_string(MAX_MENU_ITEMS) + " items"};
    // A position past the end appends.
    position = std::min(position, target->children.size());
    target->children.insert(target->children.begin() + static_cast<std::ptrdiff_t>(position), items.begin(),
                            items.end());
    for (uint64_t id : items) menu_node(id)->parent = menu;
    menu_changed();
    return {};
}

bool ResourceTable::remove_item(uint64_t menu, uint64_t item) {
    MenuNode* target = menu_node(menu);
    MenuNode* node = menu_node(item);
    // Only a direct child of this menu is removed, and its own children stay attached to it.
    if (!target || !node || node->parent != menu) return false;
    std::erase(target->children, item);
    node->parent = 0;
    menu_changed();
    return true;
}

bool ResourceTable::close(uint64_t id) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return false;
    // Taken out of the table first: what its destruction runs (a tray icon
    // leaving the bus) finds the table consistent.
    Entry entry = std::move(it->second);
    entries_.erase(it);
    // The budgets are given back for what the entry held.
    if (entry.image) pixel_bytes_ -= entry.image->rgba.size();
    if (entry.tray) --trays_;
    if (entry.menu) {
        // The closed node leaves its parent's list, and its children become top-level nodes that
        // still exist. Any tray showing it as its menu then shows none.
        if (MenuNode* parent = menu_node(entry.menu->parent)) std::erase(parent->children, id);
        for (uint64_t child : entry.menu->children)
            if (MenuNode* n = menu_node(child)) n->parent = 0;
        for (auto& [other, e] : entries_)
            if (e.tray && e.tray->menu == id) e.tray->menu = 0;
        menu_changed();
    }
    return true;
}

void ResourceTable::clear() {
    // Tray icons first, while the menus they show still exist.
    for (uint64_t id : tray_ids()) close(id);
    on_menu_changed = nullptr;
    entries_.clear();
    pixel_bytes_ = 0;
    trays_ = 0;
}

}  // namespace velna::shell
