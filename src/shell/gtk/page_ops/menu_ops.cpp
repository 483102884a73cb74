// Menus a page creates. The document's resource table holds the model;
// GTK menus are built from it each time one is shown (a popup, a tray
// icon's menu), so a change is seen at the next showing and no widget
// outlives what it shows. A click reaches the owning document on the
// item's channel, or its menu's.
#include <map>

#include "shell/gtk/gtk_app.h"
#include "shell/gtk/gtk_window.h"
#include "shell/gtk/page_ops/page_ops.h"

namespace velna::shell::gtk {

namespace {

// Menu icons are shrunk to fit a 16-pixel square, both when they are stored and again when a
// widget is built.
constexpr int MENU_ICON_SIZE = 16;
// Every group of these operations is granted together; deliveries are
// checked against this one.
constexpr char MENU_OPERATION[] = "menu.new";

using Type = MenuNode::Type;

// Lists only the kinds a page may ask for. Menu and Predefined nodes are made only by menu.new and
// menu.default.
const std::map<std::string_view, Type>& item_kinds() {
    static const std::map<std::string_view, Type> kinds{
        {"normal", Type::Normal}, {"check", Type::Check}, {"separator", Type::Separator}, {"submenu", Type::Submenu}};
    return kinds;
}

// The trailing return only handles a value outside the listed cases.
std::string_view kind_name(Type type) {
    switch (type) {
        case Type::Menu: return "menu";
        case Type::Normal: return "normal";
        case Type::Check: return "check";
        case Type::Separator: return "separator";
        case Type::Submenu: return "submenu";
        case Type::Predefined: return "predefined";
    }
    return "normal";
}

// Parsing yields a key of 0 for text it cannot read, so that counts as invalid. The modifiers
// alone are not checked.
bool valid_accelerator(const std::string& text) {
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(text.c_str(), &key, &mods);
    return key != 0;
}

// Requires that the id names a node in the table. A menu gets only its id, kind and child ids. An
// item also gets its fields, with an empty accelerator shown as null. A submenu item also gets its
// child ids.
nlohmann::json describe(const ResourceTable& table, uint64_t id) {
    const MenuNode* node = table.menu_node(id);
    nlohmann::json out{{"id", id}, {"kind", kind_name(node->type)}};
    if (node->type == Type::Menu) {
        out["items"] = node->children;
        return out;
    }
    out["text"] = node->text;
    out["enabled"] = node->enabled;
    out["checked"] = node->checked;
    out["accelerator"] = node->accelerator.empty() ? nlohmann::json(nullptr) : nlohmann::json(node->accelerator);
    if (node->type == Type::Submenu) out["items"] = node->children;
    return out;
}

// Reads the id named `name`; a node of this document that is a menu (or,
// with `submenu_too`, a submenu item).
MenuNode* read_menu(const PageCall& call, ArgReader& in, uint64_t& id, bool submenu_too, std::string_view name = "menu") {
    // An unknown id leaves the reader ok and returns nullptr, so the caller can answer with
    // unknown_resource. A node of the wrong type instead fails the reader under the argument's
    // name.
    id = read_resource_id(in, name);
    if (!in.ok()) return nullptr;
    MenuNode* node = call.document->resources.menu_node(id);
    if (node && node->type != Type::Menu && !(submenu_too && node->type == Type::Submenu)) {
        in.fail(name, submenu_too ? "is not a menu or a submenu" : "is not a menu");
        return nullptr;
    }
    return node;
}

// Any node other than a whole menu counts as an item, including separators and submenu items.
MenuNode* read_item(const PageCall& call, ArgReader& in, uint64_t& id) {
    id = read_resource_id(in, "item");
    if (!in.ok()) return nullptr;
    MenuNode* node = call.document->resources.menu_node(id);
    if (node && node->type == Type::Menu) {
        in.fail("item", "is a menu, not an item");
        return nullptr;
    }
    return node;
}

std::vector<uint64_t> read_items(ArgReader& in) {
    std::vector<uint64_t> ids;
    // At most MAX_MENU_ITEMS ids are read, each in 1..2^53-1, the range a JSON number holds
    // exactly as a double.
    for (int64_t id : in.integer_list("items", MAX_MENU_ITEMS, 1, (int64_t{1} << 53) - 1)) ids.push_back(uint64_t(id));
    return ids;
}

PageAnswer created(const PageCall& call, Result<uint64_t> id) {
    if (!id) return call.error(id.error().message);
    return nlohmann::json(id.value());
}

// The menu is created first and its items are inserted after. If insertion fails, the new menu is
// closed, so a failed call leaves nothing behind.
PageAnswer menu_new(const PageCall& call) {
    ArgReader in = call.reader();
    MenuNode node;
    node.type = Type::Menu;
    node.channel = read_callback_channel(in);
    const std::vector<uint64_t> items = read_items(in);
    if (!in.ok()) return in.error();
    auto& table = call.document->resources;
    auto id = table.add_menu_node(std::move(node));
    if (!id) return call.error(id.error().message);
    if (auto put = table.insert_items(id.value(), items, 0); !put) {
        table.close(id.value());
        return call.error(put.error().message);
    }
    return nlohmann::json(id.value());
}

// Reads the settable fields shared by menu.newItem.
void read_item_fields(const PageCall& call, ArgReader& in, MenuNode& node) {
    node.text = in.text_or("text", "", MAX_MENU_TEXT_BYTES);
    node.enabled = in.boolean_or("enabled", true);
    node.checked = in.boolean_or("checked", false);
    node.accelerator = in.text_or("accelerator", "", 128);
    if (in.ok() && !node.accelerator.empty() && !valid_accelerator(node.accelerator))
        in.fail("accelerator", "is not a key with modifiers such as \"<Control>q\"");
    node.channel = read_callback_channel(in);
    if (in.has("icon")) {
        const uint64_t icon = read_resource_id(in, "icon");
        if (!in.ok()) return;
        const Image* image = call.document->resources.image(icon);
        if (!image) in.fail("icon", "is not an image of this page");
        else node.icon = image_fitting(*image, MENU_ICON_SIZE);
    }
}

PageAnswer menu_new_item(const PageCall& call) {
    ArgReader in = call.reader();
    MenuNode node;
    // The kind is checked against the list before at() runs, so an unknown kind never reaches the
    // lookup.
    const std::string kind = in.choice("kind", {"normal", "check", "separator", "submenu"}, "normal");
    if (in.ok()) node.type = item_kinds().at(kind);
    read_item_fields(call, in, node);
    // Every kind except a separator needs text.
    if (in.ok() && node.type != Type::Separator && node.text.empty()) in.fail("text", "is required");
    if (!in.ok()) return in.error();
    return created(call, call.document->resources.add_menu_node(std::move(node)));
}

// The standard editing menu: "Edit" with undo, redo, cut, copy, paste and
// select all, run in the window the menu is shown for.
PageAnswer menu_default(const PageCall& call) {
    // Builds a root menu holding an "_Edit" submenu of predefined items. Every node made is
    // recorded in made, so a failure at any step closes them all.
    ArgReader in = call.reader();
    MenuNode root;
    root.type = Type::Menu;
    root.channel = read_callback_channel(in);
    if (!in.ok()) return in.error();
    auto& table = call.document->resources;
    struct Predefined {
        const char* text;
        const char* accelerator;
        MenuAction action;
    };
    // A row with no text becomes a separator between redo and cut.
    static constexpr Predefined EDIT[] = {
        {"_Undo", "<Control>z", MenuAction::Undo},         {"_Redo", "<Control><Shift>z", MenuAction::Redo},
        {nullptr, nullptr, MenuAction::None},              {"Cu_t", "<Control>x", MenuAction::Cut},
        {"_Copy", "<Control>c", MenuAction::Copy},         {"_Paste", "<Control>v", MenuAction::Paste},
        {"Select _All", "<Control>a", MenuAction::SelectAll},
    };
    // Everything or nothing: a cap met half-way releases what was made.
    std::vector<uint64_t> made;
    // The nodes are closed in reverse creation order: the items first, then the submenu, then the
    // root.
    auto give_up = [&](const Error& error) -> PageAnswer {
        for (auto it = made.rbegin(); it != made.rend(); ++it) table.close(*it);
        return call.error(error.message);
    };
    auto menu = table.add_menu_node(std::move(root));
    if (!menu) return call.error(menu.error().message);
    made.push_back(menu.value());
    MenuNode edit;
    edit.type = Type::Submenu;
    edit.text = "_Edit";
    auto submenu = table.add_menu_node(std::move(edit));
    if (!submenu) return give_up(submenu.error());
    made.push_back(submenu.value());
    std::vector<uint64_t> items;
    for (const auto& p : EDIT) {
        MenuNode node;
        // Predefined nodes carry the action that run_action performs when they are clicked.
        node.type = p.text ? Type::Predefined : Type::Separator;
        if (p.text) {
            node.text = p.text;
            node.accelerator = p.accelerator;
            node.action = p.action;
        }
        auto item = table.add_menu_node(std::move(node));
        if (!item) return give_up(item.error());
        made.push_back(item.value());
        items.push_back(item.value());
    }
    // The submenu is filled first and then put under the root, so the root only ever gains a
    // complete submenu.
    if (auto put = table.insert_items(submenu.value(), items, 0); !put) return give_up(put.error());
    if (auto put = table.insert_items(menu.value(), {submenu.value()}, 0); !put) return give_up(put.error());
    return nlohmann::json(menu.value());
}

// The at value chooses the position. With nullopt, the "position" argument is read. SIZE_MAX means
// the end, and it is resolved only after the menu is known. For example, append on a menu of 3
// children inserts at 3. Zero means the front.
PageAnswer put_items(const PageCall& call, std::optional<std::size_t> at) {
    ArgReader in = call.reader();
    uint64_t id = 0;
    MenuNode* menu = read_menu(call, in, id, true);
    const std::vector<uint64_t> items = read_items(in);
    std::size_t position = at.value_or(0);
    if (!at) position = std::size_t(in.integer("position", 0, MAX_MENU_ITEMS));
    if (!in.ok()) return in.error();
    if (!menu) return unknown_resource(call, id);
    if (at && *at == SIZE_MAX) position = menu->children.size();
    if (auto put = call.document->resources.insert_items(id, items, position); !put)
        return call.error(put.error().message);
    return nlohmann::json(nullptr);
}

PageAnswer menu_insert(const PageCall& call) { return put_items(call, std::nullopt); }
PageAnswer menu_append(const PageCall& call) { return put_items(call, SIZE_MAX); }
PageAnswer menu_prepend(const PageCall& call) { return put_items(call, 0); }

// The item is read only when the menu argument was valid, so only the first bad argument is
// reported.
PageAnswer menu_remove(const PageCall& call) {
    ArgReader in = call.reader();
    uint64_t id = 0, item_id = 0;
    MenuNode* menu = read_menu(call, in, id, true);
    MenuNode* item = in.ok() ? read_item(call, in, item_id) : nullptr;
    if (!in.ok()) return in.error();
    if (!menu) return unknown_resource(call, id);
    if (!item) return unknown_resource(call, item_id);
    // Both ids exist, but the table refused the removal; the error names the item as not being in
    // this menu.
    if (!call.document->resources.remove_item(id, item_id)) return call.error("item " + std::to_string(item_id) + " is not in this menu");
    return nlohmann::json(nullptr);
}

// Describes the direct children only. Nested submenu contents appear as ids in each submenu's
// items.
PageAnswer menu_items(const PageCall& call) {
    ArgReader in = call.reader();
    uint64_t id = 0;
    MenuNode* menu = read_menu(call, in, id, true);
    if (!in.ok()) return in.error();
    if (!menu) return unknown_resource(call, id);
    nlohmann::json list = nlohmann::json::array();
    for (uint64_t child : menu->children) list.push_back(describe(call.document->resources, child));
    return list;
}

// Answers null rather than an error when the item is nowhere below the menu.
PageAnswer menu_get(const PageCall& call) {
    ArgReader in = call.reader();
    uint64_t id = 0;
    MenuNode* menu = read_menu(call, in, id, true);
    const uint64_t item = read_resource_id(in, "item");
    if (!in.ok()) return in.error();
    if (!menu) return unknown_resource(call, id);
    // Searched through the submenus too, as a page finds an item it named.
    std::vector<uint64_t> pending = menu->children;
    const auto& table = call.document->resources;
    // A stack search: the last pushed child is examined first. Node ids the table no longer knows
    // are skipped without descending.
    while (!pending.empty()) {
        const uint64_t at = pending.back();
        pending.pop_back();
        if (at == item) return describe(table, at);
        if (const MenuNode* node = table.menu_node(at)) pending.insert(pending.end(), node->children.begin(), node->children.end());
    }
    return nlohmann::json(nullptr);
}

// The item named "item", for the getters and setters; a failure names it.
template <class Apply>
PageAnswer with_item(const PageCall& call, Apply apply) {
    ArgReader in = call.reader();
    uint64_t id = 0;
    MenuNode* item = read_item(call, in, id);
    if (!in.ok()) return in.error();
    if (!item) return unknown_resource(call, id);
    return apply(in, *item);
}

// Each setter ends here, so the table hears of the change only after the node has been modified.
PageAnswer changed(const PageCall& call) {
    call.document->resources.menu_changed();
    return nlohmann::json(nullptr);
}

PageAnswer menu_text(const PageCall& call) {
    return with_item(call, [](ArgReader&, MenuNode& item) -> PageAnswer { return nlohmann::json(item.text); });
}

PageAnswer menu_set_text(const PageCall& call) {
    return with_item(call, [&](ArgReader& in, MenuNode& item) -> PageAnswer {
        std::string text = in.text("text", MAX_MENU_TEXT_BYTES);
        if (!in.ok()) return in.error();
        item.text = std::move(text);
        return changed(call);
    });
}

PageAnswer menu_is_enabled(const PageCall& call) {
    return with_item(call, [](ArgReader&, MenuNode& item) -> PageAnswer { return nlohmann::json(item.enabled); });
}

PageAnswer menu_set_enabled(const PageCall& call) {
    return with_item(call, [&](ArgReader& in, MenuNode& item) -> PageAnswer {
        // "enabled" is required. Its presence is checked explicitly because boolean_or would
        // otherwise fill in a default silently.
        if (!in.has("enabled")) in.fail("enabled", "is required");
        const bool enabled = in.boolean_or("enabled", true);
        if (!in.ok()) return in.error();
        item.enabled = enabled;
        return changed(call);
    });
}

PageAnswer menu_is_checked(const PageCall& call) {
    return with_item(call, [](ArgReader&, MenuNode& item) -> PageAnswer { return nlohmann::json(item.checked); });
}

PageAnswer menu_set_checked(const PageCall& call) {
    return with_item(call, [&](ArgReader& in, MenuNode& item) -> PageAnswer {
        if (!in.has("checked")) in.fail("checked", "is required");
        const bool checked = in.boolean_or("checked", false);
        // Setting checked is refused on anything but a check item. Activation only toggles check
        // items.
        if (in.ok() && item.type != Type::Check) in.fail("item", "is not a check item");
        if (!in.ok()) return in.error();
        item.checked = checked;
        return changed(call);
    });
}

// Without "icon", the item's icon is cleared. With one, it must name an image of this document.
PageAnswer menu_set_icon(const PageCall& call) {
    return with_item(call, [&](ArgReader& in, MenuNode& item) -> PageAnswer {
        std::shared_ptr<const Image> icon;
        if (in.has("icon")) {
            const uint64_t id = read_resource_id(in, "icon");
            if (!in.ok()) return in.error();
            const Image* image = call.document->resources.image(id);
            if (!image) return unknown_resource(call, id);
            icon = image_fitting(*image, MENU_ICON_SIZE);
        }
        item.icon = std::move(icon);
        return changed(call);
    });
}

// An empty or absent accelerator clears it. Any other text must parse to a key.
PageAnswer menu_set_accelerator(const PageCall& call) {
    return with_item(call, [&](ArgReader& in, MenuNode& item) -> PageAnswer {
        std::string accelerator = in.text_or("accelerator", "", 128);
        if (in.ok() && !accelerator.empty() && !valid_accelerator(accelerator))
            in.fail("accelerator", "is not a key with modifiers such as \"<Control>q\"");
        if (!in.ok()) return in.error();
        item.accelerator = std::move(accelerator);
        return changed(call);
    });
}

// This desktop shows no global menu bar, and the chat windows have no room
// for one (the main window's page draws its own title bar): installing a
// menu as the application's, a window's, the window list or the help menu
// is accepted and shows nothing. The menu stays the page's to pop up.
PageAnswer menu_set_as(const PageCall& call) {
    ArgReader in = call.reader();
    uint64_t id = 0;
    MenuNode* menu = read_menu(call, in, id, call.operation == "menu.setAsWindowsMenu" ||
                                                 call.operation == "menu.setAsHelpMenu");
    if (!in.ok()) return in.error();
    if (!menu) return unknown_resource(call, id);
    return nlohmann::json(nullptr);
}

// ---- Showing a menu

struct Activation {
    // Heap-owned by the activate handler and deleted when the handler goes. The document is held
    // weakly, so a click after the document is gone hands a null document on, and nothing is
    // delivered.
    GtkShellApp* app;
    std::string label;  // the window of the owning document
    std::weak_ptr<PageDocument> document;
    uint64_t item;
    std::string fallback_channel;
};

// What every item of one shown menu shares.
struct Shown {
    GtkShellApp& app;
    const std::string& label;
    const PageDocumentPtr& document;
    const std::string& fallback_channel;
};

// The window is looked up by label at click time. A window or web view that no longer exists makes
// this a no-op.
void run_action(GtkShellApp& app, const std::string& label, MenuAction action) {
    auto window = app.find_window(label);
    WebKitWebView* view = window ? window->web_view() : nullptr;
    if (!view) return;
    const char* command = nullptr;
    switch (action) {
        case MenuAction::Undo: command = WEBKIT_EDITING_COMMAND_UNDO; break;
        case MenuAction::Redo: command = WEBKIT_EDITING_COMMAND_REDO; break;
        case MenuAction::Cut: command = WEBKIT_EDITING_COMMAND_CUT; break;
        case MenuAction::Copy: command = WEBKIT_EDITING_COMMAND_COPY; break;
        case MenuAction::Paste: command = WEBKIT_EDITING_COMMAND_PASTE; break;
        case MenuAction::SelectAll: command = WEBKIT_EDITING_COMMAND_SELECT_ALL; break;
        case MenuAction::None: return;
    }
    webkit_web_view_execute_editing_command(view, command);
}

// Passes the locked document, which may be null, together with the item id. The model is looked up
// again at click time, so edits made after showing are respected.
void on_activate(GtkMenuItem* widget, gpointer data) {
    auto* a = static_cast<Activation*>(data);
    // A check item's box toggles as GTK draws it; the model follows once.
    if (GTK_IS_CHECK_MENU_ITEM(widget) && g_object_get_data(G_OBJECT(widget), "velna-building")) return;
    activate_page_menu_item(*a->app, a->label, a->document.lock(), a->item, a->fallback_channel);
}

GtkWidget* build_item(const Shown& shown, uint64_t id, std::size_t depth);

// Nesting deeper than MAX_MENU_DEPTH yields an empty menu instead of recursing further. The root
// is built at depth 1 and its items at 2.
GtkWidget* build_menu(const Shown& shown, const MenuNode& node, std::size_t depth) {
    GtkWidget* menu = gtk_menu_new();
    if (depth > MAX_MENU_DEPTH) return menu;
    for (uint64_t child : node.children)
        if (GtkWidget* item = build_item(shown, child, depth + 1)) gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return menu;
}

// A closed or unknown id gives nullptr, and build_menu then skips it.
GtkWidget* build_item(const Shown& shown, uint64_t id, std::size_t depth) {
    const MenuNode* node = shown.document->resources.menu_node(id);
    if (!node) return nullptr;
    if (node->type == Type::Separator) return gtk_separator_menu_item_new();
    GtkWidget* item = node->type == Type::Check ? gtk_check_menu_item_new() : gtk_menu_item_new();
    GtkWidget* text = gtk_accel_label_new(node->text.c_str());
    gtk_label_set_use_underline(GTK_LABEL(text), TRUE);
    gtk_label_set_xalign(GTK_LABEL(text), 0.0f);
    gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(text), item);
    // The accelerator is only displayed beside the text through the label; nothing here binds the
    // key.
    if (!node->accelerator.empty()) {
        guint key = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse(node->accelerator.c_str(), &key, &mods);
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(text), key, mods);
    }
    if (node->icon) {
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        GdkPixbuf* pixbuf = pixbuf_fitting(*node->icon, MENU_ICON_SIZE);
        gtk_container_add(GTK_CONTAINER(box), gtk_image_new_from_pixbuf(pixbuf));
        g_object_unref(pixbuf);
        gtk_box_pack_start(GTK_BOX(box), text, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(item), box);
    } else {
        gtk_container_add(GTK_CONTAINER(item), text);
    }
    gtk_widget_set_sensitive(item, node->enabled);
    if (node->type == Type::Check) {
        // Setting the active state emits activate. The flag set around it lets on_activate ignore
        // that emission, so building does not toggle the model.
        g_object_set_data(G_OBJECT(item), "velna-building", GINT_TO_POINTER(1));
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node->checked);
        g_object_set_data(G_OBJECT(item), "velna-building", nullptr);
    }
    if (node->type == Type::Submenu) {
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu(shown, *node, depth));
    } else {
        // The label and channel are copied, since Shown refers to them only for the duration of
        // the build.
        auto* activation = new Activation{&shown.app, shown.label, shown.document, id, shown.fallback_channel};
        g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), activation,
                              [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); },
                              GConnectFlags(0));
    }
    return item;
}

// Destroys the widget and drops the reference that build_page_menu took with g_object_ref_sink.
gboolean destroy_menu(gpointer menu) {
    gtk_widget_destroy(GTK_WIDGET(menu));
    g_object_unref(menu);
    return G_SOURCE_REMOVE;
}

// Disconnects itself so it runs only once, then defers destruction to idle. Destroying right away
// would remove the item before its activate arrives.
void on_deactivate(GtkMenuShell* menu, gpointer) {
    // Later: the item's "activate" comes after the menu closes.
    g_signal_handlers_disconnect_by_func(menu, reinterpret_cast<gpointer>(on_deactivate), nullptr);
    g_idle_add(destroy_menu, menu);
}

// x and y must come together or not at all. Given coordinates are divided by the window's scale
// factor, so x=300 at scale 2 becomes 150. Without them, the menu opens at the pointer. A hidden
// window and an empty menu are both refused.
PageAnswer menu_popup(const PageCall& call) {
    ArgReader in = call.reader();
    uint64_t id = 0;
    MenuNode* menu = read_menu(call, in, id, true);
    std::optional<int64_t> x = in.maybe_integer("x", -100000, 100000);
    std::optional<int64_t> y = in.maybe_integer("y", -100000, 100000);
    if (in.ok() && x.has_value() != y.has_value()) in.fail(x ? "y" : "x", "is required with the other");
    if (!in.ok()) return in.error();
    if (!menu) return unknown_resource(call, id);
    GtkWidget* shell = call.window.gtk_window() ? GTK_WIDGET(call.window.gtk_window()) : nullptr;
    GdkWindow* surface = shell ? gtk_widget_get_window(shell) : nullptr;
    if (!surface || !gtk_widget_get_visible(shell)) return call.error("the window is not shown");
    if (menu->children.empty()) return call.error("the menu has no items");
    GtkWidget* widget = build_page_menu(call.app, call.window.label(), call.document, id);
    gtk_widget_show_all(widget);
    gtk_menu_attach_to_widget(GTK_MENU(widget), shell, nullptr);
    g_signal_connect(widget, "deactivate", G_CALLBACK(on_deactivate), nullptr);
    // A scale below 1 is raised to 1 so the division is always defined.
    const int scale = std::max(1, gtk_widget_get_scale_factor(shell));
    GdkRectangle at{0, 0, 1, 1};
    if (x) {
        at.x = int(*x / scale);
        at.y = int(*y / scale);
    } else {
        GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(surface));
        gdk_window_get_device_position(surface, gdk_seat_get_pointer(seat), &at.x, &at.y, nullptr);
    }
    gtk_menu_popup_at_rect(GTK_MENU(widget), surface, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    return nlohmann::json(nullptr);
}

// Every listed name maps to its handler. The four setAs names share menu_set_as, which tells them
// apart by call.operation.
constexpr PageOperation OPERATIONS[] = {
    {"menu.new", menu_new},
    {"menu.newItem", menu_new_item},
    {"menu.default", menu_default},
    {"menu.insert", menu_insert},
    {"menu.append", menu_append},
    {"menu.prepend", menu_prepend},
    {"menu.remove", menu_remove},
    {"menu.items", menu_items},
    {"menu.get", menu_get},
    {"menu.popup", menu_popup},
    {"menu.text", menu_text},
    {"menu.setText", menu_set_text},
    {"menu.isEnabled", menu_is_enabled},
    {"menu.setEnabled", menu_set_enabled},
    {"menu.isChecked", menu_is_checked},
    {"menu.setChecked", menu_set_checked},
    {"menu.setIcon", menu_set_icon},
    {"menu.setAccelerator", menu_set_accelerator},
    {"menu.setAsAppMenu", menu_set_as},
    {"menu.setAsWindowMenu", menu_set_as},
    {"menu.setAsWindowsMenu", menu_set_as},
    {"menu.setAsHelpMenu", menu_set_as},
};

}  // namespace

// The caller gets an owned reference through ref_sink. An unknown menu id yields an empty menu
// rather than nullptr.
GtkWidget* build_page_menu(GtkShellApp& app, const std::string& label, const PageDocumentPtr& document, uint64_t menu,
                           const std::string& fallback_channel) {
    const MenuNode* node = document->resources.menu_node(menu);
    GtkWidget* widget = node ? build_menu(Shown{app, label, document, fallback_channel}, *node, 1) : gtk_menu_new();
    g_object_ref_sink(widget);
    return widget;
}

// A check item is toggled before delivery, so the payload carries its new state. A predefined
// action runs even when no channel is found. For example, an item with no channel inside an Edit
// submenu with none, under a root with channel "c", is heard on "c".
void activate_page_menu_item(GtkShellApp& app, const std::string& label, const PageDocumentPtr& document,
                             uint64_t item, const std::string& fallback_channel) {
    if (!document) return;
    auto& table = document->resources;
    MenuNode* node = table.menu_node(item);
    if (!node || !node->enabled) return;
    if (node->type == Type::Check) {
        node->checked = !node->checked;
        table.menu_changed();
    }
    if (node->type == Type::Predefined) run_action(app, label, node->action);
    // Heard on the item's channel, else on the nearest menu's that has one.
    std::string channel = node->channel;
    // Walks up through parents until a channel is found. A parent missing from the table ends the
    // walk, and the fallback channel is used.
    for (uint64_t up = node->parent; channel.empty() && up;) {
        const MenuNode* parent = table.menu_node(up);
        if (!parent) break;
        channel = parent->channel;
        up = parent->parent;
    }
    if (channel.empty()) channel = fallback_channel;
    if (channel.empty()) return;
    nlohmann::json payload{{"id", item}, {"checked", node->checked}};
    // The delivery is tagged with MENU_OPERATION whatever operation built the menu, matching how
    // this group of operations is granted.
    app.deliver_to_channel(label, document->id, channel, MENU_OPERATION, "menu:click", answer_text(payload));
}

std::span<const PageOperation> menu_operations() { return OPERATIONS; }

}  // namespace velna::shell::gtk
