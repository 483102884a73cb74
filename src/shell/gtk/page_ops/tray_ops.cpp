// Tray icons a page creates (page_tray.h), beside the program's own, which
// these operations can neither reach nor remove: a page sees only the
// icons its document made.
#include "shell/gtk/gtk_app.h"
#include "shell/gtk/gtk_window.h"
#include "shell/gtk/page_ops/page_ops.h"
#include "shell/gtk/page_tray.h"

namespace velna::shell::gtk {

namespace {

// Byte limits on a tray's page id, and on its tooltip and title text.
constexpr std::size_t MAX_TRAY_ID_BYTES = 64;
constexpr std::size_t MAX_TRAY_TEXT_BYTES = 1024;
// What an icon keeps of an image: hosts draw tray icons at 16 to 48 pixels.
constexpr int TRAY_ICON_SIDE = 64;

// The platform pointer is type-erased; it holds the PageTrayIcon that tray_new attaches.
PageTrayIcon* icon_of(TrayState& state) { return static_cast<PageTrayIcon*>(state.platform.get()); }

// The icon from "icon" (an image of this page) or "bytes" (encoded);
// `given` is false when neither is there.
Result<std::shared_ptr<const Image>> read_icon(const PageCall& call, ArgReader& in, bool& given) {
    // given is set before validation, so tray.new can tell an absent icon from a bad one.
    given = in.has("icon") || in.has("bytes");
    if (in.has("icon") && in.has("bytes")) in.fail("bytes", "cannot be given with icon");
    // No image yields a null image, so tray.setIcon with neither argument clears the icon.
    if (!in.ok() || !given) return std::shared_ptr<const Image>();
    if (in.has("icon")) {
        const uint64_t id = read_resource_id(in, "icon");
        if (!in.ok()) return in.error();
        const Image* image = call.document->resources.image(id);
        if (!image) return unknown_resource(call, id);
        return image_fitting(*image, TRAY_ICON_SIDE);
    }
    // Encoded images are capped at 1 MiB (1 << 20 bytes).
    std::vector<uint8_t> bytes = read_bytes(in, "bytes", 1 << 20);
    if (!in.ok()) return in.error();
    auto image = decode_image(bytes);
    if (!image) return call.error(image.error().message);
    return image_fitting(image.value(), TRAY_ICON_SIDE);
}

// A menu of this page named by "menu"; 0 when absent or null.
Result<uint64_t> read_menu_id(const PageCall& call, ArgReader& in) {
    // Without "menu" the id is 0, so tray.setMenu with no menu detaches it.
    if (!in.has("menu")) return uint64_t{0};
    const uint64_t id = read_resource_id(in, "menu");
    if (!in.ok()) return in.error();
    const MenuNode* node = call.document->resources.menu_node(id);
    if (!node) return unknown_resource(call, id);
    // Only a whole menu may hang on a tray, not an item or submenu node.
    if (node->type != MenuNode::Type::Menu) return call.error("menu: " + std::to_string(id) + " is not a menu");
    return id;
}

void follow_menus(ResourceTable& table) {
    // Each call reassigns the same callback; menu changes do not say which tray uses the menu, so
    // every tray of the document with an icon refreshes its menu.
    table.on_menu_changed = [&table] {
        for (uint64_t id : table.tray_ids())
            if (TrayState* state = table.tray(id); state && state->platform) icon_of(*state)->menu_changed();
    };
}

// The order is: plain arguments, then a clash with the program's own ids, then icon and menu, then
// the table entry, and only then the platform icon, so every refusal comes before anything is
// added.
PageAnswer tray_new(const PageCall& call) {
    ArgReader in = call.reader();
    TrayState state;
    state.id = in.text("id", MAX_TRAY_ID_BYTES);
    // Lookups by page id key on this text, so an empty one is refused.
    if (in.ok() && state.id.empty()) in.fail("id", "is empty");
    state.tooltip = in.text_or("tooltip", "", MAX_TRAY_TEXT_BYTES);
    state.title = in.text_or("title", "", MAX_TRAY_TEXT_BYTES);
    state.visible = in.boolean_or("visible", true);
    state.menu_on_left_click = in.boolean_or("menuOnLeftClick", true);
    state.icon_as_template = in.boolean_or("iconAsTemplate", false);
    state.channel = read_callback_channel(in);
    if (!in.ok()) return in.error();
    if (call.app.has_tray(state.id))
        return call.error("\"" + state.id + "\" is the program's own tray icon; choose another id");
    bool given = false;
    auto icon = read_icon(call, in, given);
    if (!icon) return icon.error();
    state.icon = icon.value();
    auto menu = read_menu_id(call, in);
    if (!menu) return menu.error();
    state.menu = menu.value();
    auto& table = call.document->resources;
    auto id = table.add_tray(std::move(state));
    // add_tray's own refusal is passed on as this call's error.
    if (!id) return call.error(id.error().message);
    TrayState& added = *table.tray(id.value());
    // The icon is built against the TrayState inside the table, after it has its resource id.
    auto* platform = new PageTrayIcon(call.app, call.window.label(), call.document, added, id.value());
    // The icon lives as long as the table keeps this tray's state.
    added.platform = std::shared_ptr<void>(platform, [](void* p) { delete static_cast<PageTrayIcon*>(p); });
    follow_menus(table);
    // Started only once platform and the menu callback are in place.
    platform->start();
    // The answer is the resource id, not the page's id.
    return nlohmann::json(id.value());
}

PageAnswer tray_get_by_id(const PageCall& call) {
    ArgReader in = call.reader();
    const std::string id = in.text("id", MAX_TRAY_ID_BYTES);
    if (!in.ok()) return in.error();
    // tray_by_page_id gives 0 when no tray of this document has that id.
    const uint64_t resource = call.document->resources.tray_by_page_id(id);
    return resource ? nlohmann::json(resource) : nlohmann::json(nullptr);
}

PageAnswer tray_remove_by_id(const PageCall& call) {
    ArgReader in = call.reader();
    const std::string id = in.text("id", MAX_TRAY_ID_BYTES);
    if (!in.ok()) return in.error();
    const uint64_t resource = call.document->resources.tray_by_page_id(id);
    // false when no tray has that id or close refuses; true once removed.
    return nlohmann::json(resource && call.document->resources.close(resource));
}

// The icon named by "tray", for the setters.
template <class Apply>
PageAnswer with_tray(const PageCall& call, Apply apply) {
    // The setter then reads its own arguments from this same reader.
    ArgReader in = call.reader();
    const uint64_t id = read_resource_id(in, "tray");
    if (!in.ok()) return in.error();
    TrayState* state = call.document->resources.tray(id);
    if (!state) return unknown_resource(call, id);
    // Every tray in the table comes from tray_new, which always attaches an icon.
    return apply(in, *state, *icon_of(*state));
}

PageAnswer tray_set_icon(const PageCall& call) {
    return with_tray(call, [&](ArgReader& in, TrayState& state, PageTrayIcon& icon) -> PageAnswer {
        bool given = false;
        auto image = read_icon(call, in, given);
        if (!image) return image.error();
        state.icon = image.value();
        // State changes first, so the icon reads the new value when told.
        icon.image_changed();
        return nlohmann::json(nullptr);
    });
}

PageAnswer tray_set_menu(const PageCall& call) {
    return with_tray(call, [&](ArgReader& in, TrayState& state, PageTrayIcon& icon) -> PageAnswer {
        auto menu = read_menu_id(call, in);
        if (!menu) return menu.error();
        state.menu = menu.value();
        icon.menu_changed();
        return nlohmann::json(nullptr);
    });
}

PageAnswer tray_set_tooltip(const PageCall& call) {
    return with_tray(call, [&](ArgReader& in, TrayState& state, PageTrayIcon& icon) -> PageAnswer {
        // A missing tooltip means empty, so tray.setTooltip without one clears it.
        std::string tooltip = in.text_or("tooltip", "", MAX_TRAY_TEXT_BYTES);
        if (!in.ok()) return in.error();
        state.tooltip = std::move(tooltip);
        icon.tooltip_changed();
        return nlohmann::json(nullptr);
    });
}

PageAnswer tray_set_title(const PageCall& call) {
    return with_tray(call, [&](ArgReader& in, TrayState& state, PageTrayIcon& icon) -> PageAnswer {
        std::string title = in.text_or("title", "", MAX_TRAY_TEXT_BYTES);
        if (!in.ok()) return in.error();
        state.title = std::move(title);
        icon.title_changed();
        return nlohmann::json(nullptr);
    });
}

// A required boolean argument.
bool read_flag(ArgReader& in, std::string_view name) {
    // boolean_or still runs after a failure; callers must check in.ok() before using the value.
    if (!in.has(name)) in.fail(name, "is required");
    return in.boolean_or(name, false);
}

PageAnswer tray_set_visible(const PageCall& call) {
    return with_tray(call, [&](ArgReader& in, TrayState& state, PageTrayIcon& icon) -> PageAnswer {
        const bool visible = read_flag(in, "visible");
        if (!in.ok()) return in.error();
        // The icon is told only when visibility actually changes.
        if (state.visible != visible) {
            state.visible = visible;
            icon.visibility_changed();
        }
        return nlohmann::json(nullptr);
    });
}

// Kept for the page to read back through its own bookkeeping; template
// icons are a notion of other desktops, and change nothing here.
PageAnswer tray_set_icon_as_template(const PageCall& call) {
    return with_tray(call, [&](ArgReader& in, TrayState& state, PageTrayIcon&) -> PageAnswer {
        const bool as_template = read_flag(in, "asTemplate");
        if (!in.ok()) return in.error();
        // No icon notification: the flag only records what the page asked for.
        state.icon_as_template = as_template;
        return nlohmann::json(nullptr);
    });
}

PageAnswer tray_set_show_menu_on_left_click(const PageCall& call) {
    return with_tray(call, [&](ArgReader& in, TrayState& state, PageTrayIcon& icon) -> PageAnswer {
        const bool on_left = read_flag(in, "onLeftClick");
        if (!in.ok()) return in.error();
        state.menu_on_left_click = on_left;
        // Left-click behaviour belongs to the menu handling, so the menu is refreshed.
        icon.menu_changed();
        return nlohmann::json(nullptr);
    });
}

// Reached by name through find_page_operation.
constexpr PageOperation OPERATIONS[] = {
    {"tray.new", tray_new},
    {"tray.getById", tray_get_by_id},
    {"tray.removeById", tray_remove_by_id},
    {"tray.setIcon", tray_set_icon},
    {"tray.setMenu", tray_set_menu},
    {"tray.setTooltip", tray_set_tooltip},
    {"tray.setTitle", tray_set_title},
    {"tray.setVisible", tray_set_visible},
    {"tray.setIconAsTemplate", tray_set_icon_as_template},
    {"tray.setShowMenuOnLeftClick", tray_set_show_menu_on_left_click},
};

}  // namespace

std::span<const PageOperation> tray_operations() { return OPERATIONS; }

}  // namespace velna::shell::gtk
