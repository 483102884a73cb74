// The tray menu as com.canonical.dbusmenu, served by libdbusmenu-glib on the
// session bus at the path the item's Menu property names.
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include "shell/gtk/gtk_tray.h"
#include "shell/tray_payloads.h"

namespace velna::shell::gtk {

namespace tp = tray_protocol;

namespace {
// Key under which each activatable item carries its position in the entries vector. Separators
// carry none.
constexpr const char* ENTRY_INDEX_KEY = "velna-entry-index";
}  // namespace

// Each entry becomes a child of an invisible root, in vector order. A separator gets only its
// type; any other entry gets a label, an enabled flag, an optional PNG icon and an activation
// handler.
TrayMenuServer::TrayMenuServer(GtkShellTray& owner, const std::vector<TrayMenuEntry>& entries) : owner_(owner) {
    root_ = dbusmenu_menuitem_new();
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const tp::DbusmenuItem props = tp::dbusmenu_item(entries[index]);
        DbusmenuMenuitem* item = dbusmenu_menuitem_new();
        if (props.type == "separator") {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, props.type.c_str());
        } else {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, props.label.c_str());
            dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, props.enabled);
            if (!props.icon_png.empty())
                dbusmenu_menuitem_property_set_byte_array(item, DBUSMENU_MENUITEM_PROP_ICON_DATA,
                                                          props.icon_png.data(), props.icon_png.size());
            // The position is stored instead of a pointer because the vector is not kept once the
            // constructor returns.
            g_object_set_data(G_OBJECT(item), ENTRY_INDEX_KEY, GSIZE_TO_POINTER(index));
            g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated), this);
        }
        dbusmenu_menuitem_child_append(root_, item);
        g_object_unref(item);  // the root holds it
    }
    // The server is created and given the root only after the whole tree is built.
    server_ = dbusmenu_server_new(tp::MENU_OBJECT_PATH);
    dbusmenu_server_set_root(server_, root_);
}

TrayMenuServer::~TrayMenuServer() {
    // Disconnected first: nothing the server still dispatches may reach a
    // menu that is going away.
    GList* children = dbusmenu_menuitem_get_children(root_);
    for (GList* child = children; child; child = child->next)
        g_signal_handlers_disconnect_by_data(child->data, this);
    // The server is released before the root it serves.
    g_object_unref(server_);
    g_object_unref(root_);
}

void TrayMenuServer::on_item_activated(DbusmenuMenuitem* item, guint, gpointer data) {
    auto* self = static_cast<TrayMenuServer*>(data);
    // For example, the third entry was stored as 2, so the owner receives menu_activated(2).
    const auto index = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), ENTRY_INDEX_KEY));
    self->owner_.menu_activated(index);
}

}  // namespace velna::shell::gtk
