/*
 * Gives a page-created tray icon its own StatusNotifierItem on a private session-bus connection,
 * serves the page's menu over that connection as com.canonical.dbusmenu, and shows a GtkStatusIcon
 * whenever the icon should be visible but no host displays the item. The icon's state lives in the
 * TrayState entry passed in, so every *_changed method only pushes what is already there to the
 * bus item and the fallback icon. start() must run before the bus side exists, and the document is
 * held weakly: every path that reaches the page first locks it and does nothing once it is gone.
 */
#include "shell/gtk/page_tray.h"

#include <limits>

#include "shell/gtk/gtk_app.h"
#include "shell/gtk/page_ops/page_ops.h"
#include "shell/page/page_resources.h"
#include "shell/png.h"
#include "shell/tray_payloads.h"

namespace velna::shell::gtk {

namespace tp = tray_protocol;

namespace {

constexpr char MENU_INTERFACE[] = "com.canonical.dbusmenu";
// Clicks on the icon are heard on the channel named by tray.new.
constexpr char TRAY_OPERATION[] = "tray.new";
// Pixel size the fallback icon's image is scaled to fit.
constexpr int FALLBACK_ICON_SIZE = 64;

constexpr char MENU_XML[] = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
  </interface>
</node>)xml";

// The XML is parsed only once, on the first call. If parsing fails, this returns null and start()
// registers no menu object, so menu_changed() emits nothing.
GDBusInterfaceInfo* menu_interface() {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(MENU_XML, nullptr);
    return node ? g_dbus_node_info_lookup_interface(node, MENU_INTERFACE) : nullptr;
}

// dbusmenu ids are 32-bit; resource ids are used as they are (ids past that
// range are left out of the exported menu).
bool fits_menu_id(uint64_t id) { return id <= uint64_t(std::numeric_limits<int32_t>::max()); }

// Turns a GTK accelerator string into dbusmenu's array of key chords, with modifiers first and the
// key name last. For example, "<Control><Shift>s" becomes [["Control","Shift","s"]]. A null key
// name is sent as an empty string.
GVariant* shortcut_variant(const std::string& accelerator) {
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(accelerator.c_str(), &key, &mods);
    GVariantBuilder keys;
    g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
    if (mods & GDK_CONTROL_MASK) g_variant_builder_add(&keys, "s", "Control");
    if (mods & GDK_MOD1_MASK) g_variant_builder_add(&keys, "s", "Alt");
    if (mods & GDK_SHIFT_MASK) g_variant_builder_add(&keys, "s", "Shift");
    if (mods & GDK_SUPER_MASK) g_variant_builder_add(&keys, "s", "Super");
    const char* name = gdk_keyval_name(key);
    g_variant_builder_add(&keys, "s", name ? name : "");
    GVariantBuilder outer;
    g_variant_builder_init(&outer, G_VARIANT_TYPE("aas"));
    g_variant_builder_add_value(&outer, g_variant_builder_end(&keys));
    return g_variant_builder_end(&outer);
}

// A null node means the root. The root and a Menu node only announce that they have children. A
// Separator carries only its type. Every other item gets a label, an enabled flag, and, depending
// on its kind, a check state, a submenu marker, a shortcut and a PNG icon.
GVariant* item_properties(const MenuNode* node) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (!node || node->type == MenuNode::Type::Menu) {
        g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
        return g_variant_builder_end(&props);
    }
    if (node->type == MenuNode::Type::Separator) {
        g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
        return g_variant_builder_end(&props);
    }
    // GTK's mnemonic mark and dbusmenu's are both '_'.
    g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(node->text.c_str()));
    g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(node->enabled));
    if (node->type == MenuNode::Type::Check) {
        g_variant_builder_add(&props, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
        g_variant_builder_add(&props, "{sv}", "toggle-state", g_variant_new_int32(node->checked ? 1 : 0));
    }
    if (node->type == MenuNode::Type::Submenu)
        g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    if (!node->accelerator.empty())
        g_variant_builder_add(&props, "{sv}", "shortcut", shortcut_variant(node->accelerator));
    // If the PNG encoding fails, the item is sent without an icon rather than failing the request.
    if (node->icon)
        if (auto png = encode_png(*node->icon))
            g_variant_builder_add(&props, "{sv}", "icon-data",
                                  g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, png->data(), png->size(), 1));
    return g_variant_builder_end(&props);
}

// A static object, so image() can return a reference when the state has no icon.
const Image& empty_image() {
    static const Image none;
    return none;
}

}  // namespace

PageTrayIcon::PageTrayIcon(GtkShellApp& app, std::string label, std::weak_ptr<PageDocument> document,
                           TrayState& state, uint64_t resource)
    : app_(app), label_(std::move(label)), document_(std::move(document)), state_(state), resource_(resource) {}

// closing_ makes update_fallback() return at once, so callbacks that fire during teardown create
// or show nothing.
PageTrayIcon::~PageTrayIcon() {
    // The item first: withdrawing it reports a state change, which must not
    // bring up a fallback icon for an icon that is going.
    closing_ = true;
    item_.reset();
    if (popup_) {
        gtk_widget_destroy(popup_);
        g_object_unref(popup_);
    }
    // Disconnecting first means no button handler can reach this object after it is freed. The
    // icon is hidden before the last reference is dropped.
    if (fallback_) {
        g_signal_handlers_disconnect_by_data(fallback_, this);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_status_icon_set_visible(fallback_, FALSE);
        G_GNUC_END_IGNORE_DEPRECATIONS
        g_object_unref(fallback_);
    }
    if (connection_) {
        if (menu_object_id_) g_dbus_connection_unregister_object(connection_.get(), menu_object_id_);
        // Closing the connection is what takes the item off the watcher.
        g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
    }
}

void PageTrayIcon::start() {
    // The connection is opened by address rather than by sharing the process's bus connection.
    // This gives the icon its own bus name, so its registration ends with this connection alone.
    g_autofree gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address) {
        g_autoptr(GError) error = nullptr;
        connection_ = GObjectPtr<GDBusConnection>(g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error));
    }
    if (connection_) {
        // Keeps the process running when this connection closes, for example in the destructor.
        g_dbus_connection_set_exit_on_close(connection_.get(), FALSE);
        static const GDBusInterfaceVTable vtable = {on_menu_method, on_menu_property, nullptr, {}};
        if (GDBusInterfaceInfo* info = menu_interface())
            menu_object_id_ = g_dbus_connection_register_object(connection_.get(), tp::MENU_OBJECT_PATH, info,
                                                                &vtable, this, nullptr, nullptr);
        item_ = std::make_unique<SniItem>(*this, connection_.get());
        // When the icon starts hidden, the item object is kept but not published. When it should
        // be visible and publishing fails, the item is dropped, so update_fallback() falls back to
        // the status icon.
        if (!state_.visible || !item_->publish()) {
            if (state_.visible) item_.reset();
        }
    }
    // Runs on every path, including a missing session bus, so a visible icon always appears
    // somewhere.
    update_fallback();
}

const Image& PageTrayIcon::image() const { return state_.icon ? *state_.icon : empty_image(); }

void PageTrayIcon::image_changed() {
    if (item_) item_->image_changed();
    if (fallback_) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (state_.icon) {
            GdkPixbuf* pixbuf = pixbuf_fitting(*state_.icon, FALLBACK_ICON_SIZE);
            gtk_status_icon_set_from_pixbuf(fallback_, pixbuf);
            // Drops this function's reference to the pixbuf once it is set on the status icon.
            g_object_unref(pixbuf);
        }
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
}

void PageTrayIcon::tooltip_changed() {
    if (item_) item_->tooltip_changed();
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (fallback_) gtk_status_icon_set_tooltip_text(fallback_, state_.tooltip.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
}

void PageTrayIcon::title_changed() {
    // NewTitle carries no arguments. Hosts read the Title property again when they see it.
    if (item_ && connection_)
        g_dbus_connection_emit_signal(connection_.get(), nullptr, tp::SNI_OBJECT_PATH, tp::SNI_INTERFACE, "NewTitle",
                                      nullptr, nullptr);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (fallback_) gtk_status_icon_set_title(fallback_, state_.title.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
}

void PageTrayIcon::visibility_changed() {
    // The item has no hidden state on the bus: a hidden icon leaves the
    // watcher, and comes back as a new registration.
    if (connection_) {
        // Showing reuses the withdrawn item when one exists. If it cannot be published, it is
        // discarded so the fallback takes over.
        if (state_.visible) {
            if (!item_) item_ = std::make_unique<SniItem>(*this, connection_.get());
            if (!item_->publish()) item_.reset();
        } else if (item_) {
            // Hiding keeps the item object, so a later show publishes the same object again.
            item_->withdraw();
        }
    }
    update_fallback();
}

void PageTrayIcon::menu_changed() {
    // Every menu change gets a new revision. LayoutUpdated with parent 0 tells hosts to fetch the
    // whole menu again.
    ++revision_;
    if (menu_object_id_)
        g_dbus_connection_emit_signal(connection_.get(), nullptr, tp::MENU_OBJECT_PATH, MENU_INTERFACE,
                                      "LayoutUpdated", g_variant_new("(ui)", revision_, 0), nullptr);
}

void PageTrayIcon::pointer(const TrayPointerEvent& event) {
    // Any button other than right or middle is reported as "left".
    const char* button = event.button == MouseButton::Right    ? "right"
                         : event.button == MouseButton::Middle ? "middle"
                                                               : "left";
    // On a left-button release over a menu icon, the menu opens at the reported position. The
    // click is still delivered to the page afterwards if a channel is set.
    if (event.button == MouseButton::Left && event.state == ButtonState::Up && item_is_menu())
        pop_up(event.position.x, event.position.y, nullptr, 1, GDK_CURRENT_TIME);
    // Only releases are delivered, and only when the page named a channel.
    if (state_.channel.empty() || event.state != ButtonState::Up) return;
    auto document = document_.lock();
    if (!document) return;
    // For example, a double click with the right button at (10,20) is sent with button "right",
    // kind "double" and position {"x":10,"y":20}, alongside the icon's id and resource.
    nlohmann::json payload{{"id", state_.id},
                           {"resource", resource_},
                           {"button", button},
                           {"kind", event.kind == TrayPointerKind::DoubleClick ? "double" : "click"},
                           {"position", {{"x", event.position.x}, {"y", event.position.y}}}};
    app_.deliver_to_channel(label_, document->id, state_.channel, TRAY_OPERATION, "tray:click", answer_text(payload));
}

void PageTrayIcon::context_menu(int x, int y) { pop_up(x, y, nullptr, 3, GDK_CURRENT_TIME); }

void PageTrayIcon::sni_state_changed() { update_fallback(); }

// The fallback shows only when the icon is visible and no host displays the item. For example, if
// visible is true but a watcher shows the item, shown is false and any status icon is hidden. The
// status icon is created lazily, the first time it must show, and afterwards it is only hidden and
// shown.
void PageTrayIcon::update_fallback() {
    if (closing_) return;
    const bool shown_elsewhere = item_ && item_->shown_by_host();
    const bool shown = state_.visible && !shown_elsewhere;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (!fallback_) {
        if (!shown) return;
        fallback_ = gtk_status_icon_new();
        gtk_status_icon_set_title(fallback_, state_.title.c_str());
        gtk_status_icon_set_tooltip_text(fallback_, state_.tooltip.c_str());
        g_signal_connect(fallback_, "button-release-event", G_CALLBACK(on_fallback_button), this);
        // Loads the current image into the status icon just created.
        image_changed();
    }
    gtk_status_icon_set_visible(fallback_, shown);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

gboolean PageTrayIcon::on_fallback_button(GtkStatusIcon* icon, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<PageTrayIcon*>(data);
    TrayPointerEvent pointer;
    pointer.kind = TrayPointerKind::Click;
    pointer.state = ButtonState::Up;
    // Buttons 3 and 2 map to right and middle. Anything else counts as left.
    pointer.button = event->button == 3 ? MouseButton::Right : event->button == 2 ? MouseButton::Middle : MouseButton::Left;
    pointer.position = {int32_t(event->x_root), int32_t(event->y_root)};
    // A right click opens the menu anchored to the status icon, using the event's button and time.
    // The click is then passed on like any other.
    if (event->button == 3) self->pop_up(pointer.position.x, pointer.position.y, icon, event->button, event->time);
    self->pointer(pointer);
    // TRUE marks the release as handled, so GTK's default handling of it does not run.
    return TRUE;
}

namespace {
// Reads the two ints that pop_up stores in popup_at_. push_in asks GTK to keep the menu on screen.
void place_at(GtkMenu*, gint* x, gint* y, gboolean* push_in, gpointer data) {
    auto* at = static_cast<int*>(data);
    *x = at[0];
    *y = at[1];
    *push_in = TRUE;
}
}  // namespace

void PageTrayIcon::pop_up(int x, int y, GtkStatusIcon* anchor, guint button, guint32 time) {
    auto document = document_.lock();
    // Nothing opens without a live document and a menu id in the state.
    if (!document || !state_.menu) return;
    // Only one popup exists at a time. A new request replaces the menu shown last.
    if (popup_) {
        gtk_widget_destroy(popup_);
        g_object_unref(popup_);
    }
    // The menu is built again from the current model each time, so it always reflects the page's
    // latest state.
    popup_ = build_page_menu(app_, label_, document, state_.menu, state_.channel);
    gtk_widget_show_all(popup_);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (anchor) {
        gtk_menu_popup(GTK_MENU(popup_), nullptr, nullptr, gtk_status_icon_position_menu, anchor, button, time);
    } else {
        // Positioned by hand: the request came from another process, with
        // no event of ours to anchor the menu to.
        popup_at_[0] = x;
        popup_at_[1] = y;
        gtk_menu_popup(GTK_MENU(popup_), nullptr, nullptr, place_at, popup_at_, button, time);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// Builds the (id, properties, children) tuple dbusmenu expects, recursing once per level. Parent 0
// stands for the icon's menu, state_.menu. A depth of -1 never reaches 0 as it decreases, so it
// returns the whole tree. A depth of 1 returns the node with its children, each child with an
// empty child list.
GVariant* PageTrayIcon::layout(int32_t parent, int depth) const {
    auto document = document_.lock();
    const ResourceTable* table = document ? &document->resources : nullptr;
    const uint64_t id = parent == 0 ? state_.menu : uint64_t(parent);
    // An unknown id, a missing document or an id of 0 gives a node with no children.
    const MenuNode* node = table && id ? table->menu_node(id) : nullptr;
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (node && depth != 0)
        for (uint64_t child : node->children)
            if (fits_menu_id(child)) g_variant_builder_add(&children, "v", layout(int32_t(child), depth - 1));
    // The root is described through a null node, so it gets only the submenu marker, whatever kind
    // of node state_.menu is.
    return g_variant_new("(i@a{sv}@av)", parent, item_properties(parent == 0 ? nullptr : node),
                         g_variant_builder_end(&children));
}

void PageTrayIcon::menu_item_clicked(int32_t id) {
    auto document = document_.lock();
    if (!document || id <= 0) return;
    // Only an item of the menu this icon shows: a host may send any id.
    const auto& table = document->resources;
    // Follows parent links up from the clicked id. For example, 7 → 5 → state_.menu activates item
    // 7. If the chain reaches 0 or an id with no node before meeting state_.menu, the click is
    // ignored.
    for (uint64_t up = uint64_t(id); up;) {
        const MenuNode* node = table.menu_node(up);
        if (!node) return;
        if (up == state_.menu) {
            activate_page_menu_item(app_, label_, document, uint64_t(id), state_.channel);
            return;
        }
        up = node->parent;
    }
}

void PageTrayIcon::on_menu_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<PageTrayIcon*>(data);
    const std::string name = method;
    if (name == "GetLayout") {
        gint32 parent = 0, depth = -1;
        // A depth of -1 is kept as the default only until g_variant_get overwrites it. The list of
        // property names is not used.
        g_variant_get(parameters, "(ii@as)", &parent, &depth, nullptr);
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(u@(ia{sv}av))", self->revision_, self->layout(parent, depth)));
    } else if (name == "GetGroupProperties") {
        g_autoptr(GVariant) ids = g_variant_get_child_value(parameters, 0);
        auto document = self->document_.lock();
        GVariantBuilder out;
        g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
        gsize n = 0;
        // Ids of 0 or below, and ids with no node, are answered with the root's properties. If the
        // document is gone, the answer is an empty list.
        const gint32* list = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &n, sizeof(gint32)));
        for (gsize i = 0; i < n && document; ++i) {
            const MenuNode* node = list[i] > 0 ? document->resources.menu_node(uint64_t(list[i])) : nullptr;
            g_variant_builder_add(&out, "(i@a{sv})", list[i], item_properties(node));
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
    } else if (name == "GetProperty") {
        // Properties are sent only through GetLayout and GetGroupProperties, so a single-property
        // query always fails.
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no such property");
    } else if (name == "Event") {
        gint32 id = 0;
        const gchar* event = nullptr;
        // Only "clicked" events act. Other events such as "opened" or "hovered" are acknowledged
        // and ignored.
        g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
        const bool clicked = g_strcmp0(event, "clicked") == 0;
        // Answered first: the click runs the page's delivery, which must not
        // keep the host waiting.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (clicked) self->menu_item_clicked(id);
    } else if (name == "EventGroup") {
        g_autoptr(GVariant) events = g_variant_get_child_value(parameters, 0);
        // The reply always reports no bad ids, and it is sent before any click runs, for the same
        // reason as Event.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
        GVariantIter iter;
        g_variant_iter_init(&iter, events);
        gint32 id = 0;
        const gchar* event = nullptr;
        while (g_variant_iter_next(&iter, "(i&svu)", &id, &event, nullptr, nullptr))
            if (g_strcmp0(event, "clicked") == 0) self->menu_item_clicked(id);
    } else if (name == "AboutToShow") {
        // FALSE tells the host the layout it has needs no update. Changes are announced through
        // LayoutUpdated instead.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (name == "AboutToShowGroup") {
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                      g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s", method);
    }
}

GVariant* PageTrayIcon::on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                         const gchar* property, GError** error, gpointer) {
    const std::string name = property;
    // These are fixed values. The menu is left-to-right, always in normal status, and uses no icon
    // theme path.
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
}

}  // namespace velna::shell::gtk
