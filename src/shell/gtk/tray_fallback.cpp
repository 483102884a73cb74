// The tray icon where no StatusNotifierWatcher takes the item: a
// GtkStatusIcon in the XEmbed notification area, with a GtkMenu on the right
// click. GtkStatusIcon is deprecated in GTK 3 but remains the only XEmbed
// tray icon GTK offers; its calls are confined to this file.
#include "shell/gtk/gtk_tray.h"

namespace velna::shell::gtk {

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace {

// Each non-separator item keeps its entry's position in the list under this key; separators carry
// none.
constexpr const char* ENTRY_INDEX_KEY = "velna-entry-index";
constexpr int MENU_ICON_SIZE = 16;

// One is allocated per item and belongs to its activate handler: the destroy notify given to
// g_signal_connect_data deletes it when the handler is disconnected or the item is finalised.
struct MenuActivation {
    GtkShellTray* owner;
    std::size_t index;
};

void on_menu_item_activate(GtkMenuItem*, gpointer data) {
    auto* activation = static_cast<MenuActivation*>(data);
    activation->owner->menu_activated(activation->index);
}

// The index is the entry's position in the constructor's list and reaches menu_activated
// unchanged; for example, the third entry reports 2. Icons are scaled to 16 by 16 whatever their
// aspect, and both pixbufs are unreffed once the image widget holds its own reference.
GtkWidget* build_menu_item(GtkShellTray& owner, const TrayMenuEntry& entry, std::size_t index) {
    if (entry.kind == TrayMenuEntry::Kind::Separator) return gtk_separator_menu_item_new();
    GtkWidget* item = gtk_menu_item_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    if (entry.icon) {
        GdkPixbuf* full = pixbuf_from_image(*entry.icon);
        GdkPixbuf* small = gdk_pixbuf_scale_simple(full, MENU_ICON_SIZE, MENU_ICON_SIZE, GDK_INTERP_BILINEAR);
        gtk_container_add(GTK_CONTAINER(box), gtk_image_new_from_pixbuf(small));
        g_object_unref(small);
        g_object_unref(full);
    }
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new(entry.label.c_str()));
    gtk_container_add(GTK_CONTAINER(item), box);
    gtk_widget_set_sensitive(item, entry.enabled);
    g_object_set_data(G_OBJECT(item), ENTRY_INDEX_KEY, GSIZE_TO_POINTER(index));
    g_signal_connect_data(item, "activate", G_CALLBACK(on_menu_item_activate), new MenuActivation{&owner, index},
                          [](gpointer data, GClosure*) { delete static_cast<MenuActivation*>(data); },
                          GConnectFlags(0));
    return item;
}

// GDK_2BUTTON_PRESS becomes DoubleClick Down, a plain press Click Down, and any release Click Up.
// Buttons other than 2 and 3 count as Left. Root coordinates are truncated to whole pixels.
TrayPointerEvent pointer_event(const GdkEventButton* event) {
    TrayPointerEvent out;
    out.kind = event->type == GDK_2BUTTON_PRESS ? TrayPointerKind::DoubleClick : TrayPointerKind::Click;
    out.state = event->type == GDK_BUTTON_RELEASE ? ButtonState::Up : ButtonState::Down;
    out.button = event->button == 3 ? MouseButton::Right : event->button == 2 ? MouseButton::Middle
                                                                               : MouseButton::Left;
    out.position = {static_cast<int32_t>(event->x_root), static_cast<int32_t>(event->y_root)};
    return out;
}

}  // namespace

// The menu is sunk so this object owns a reference to it. The status icon is not made here:
// set_shown creates it on the first request to show.
TrayFallback::TrayFallback(GtkShellTray& owner, const std::vector<TrayMenuEntry>& entries) : owner_(owner) {
    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    for (std::size_t index = 0; index < entries.size(); ++index)
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), build_menu_item(owner, entries[index], index));
    gtk_widget_show_all(menu_);
}

// Handlers are disconnected first, so no event reaches this object while the icon is hidden or
// afterwards. Destroying the menu drops its items, and their destroy notifies free each
// MenuActivation.
TrayFallback::~TrayFallback() {
    if (icon_) {
        g_signal_handlers_disconnect_by_data(icon_, this);
        gtk_status_icon_set_visible(icon_, FALSE);
        g_object_unref(icon_);
    }
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
}

// A hide request before any icon exists creates nothing. Once made, the icon is kept and only its
// visibility changes.
void TrayFallback::set_shown(bool shown) {
    if (!icon_) {
        if (!shown) return;
        GdkPixbuf* pixbuf = pixbuf_from_image(owner_.image());
        icon_ = gtk_status_icon_new_from_pixbuf(pixbuf);
        g_object_unref(pixbuf);
        gtk_status_icon_set_title(icon_, owner_.product_name().c_str());
        gtk_status_icon_set_tooltip_text(icon_, owner_.tooltip().c_str());
        g_signal_connect(icon_, "button-press-event", G_CALLBACK(on_button), this);
        g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_button), this);
        g_signal_connect(icon_, "popup-menu", G_CALLBACK(on_popup_menu), this);
    }
    gtk_status_icon_set_visible(icon_, shown);
}

// Without an icon there is nothing to update, because set_shown reads the current image when it
// creates one.
void TrayFallback::image_changed() {
    if (!icon_) return;
    GdkPixbuf* pixbuf = pixbuf_from_image(owner_.image());
    gtk_status_icon_set_from_pixbuf(icon_, pixbuf);
    g_object_unref(pixbuf);
}

void TrayFallback::tooltip_changed() {
    if (icon_) gtk_status_icon_set_tooltip_text(icon_, owner_.tooltip().c_str());
}

void TrayFallback::pop_up_menu(int x, int y) {
    // Positioned by hand: the request comes from another process, so there
    // is no event of ours to anchor the menu to.
    menu_x_ = x;
    menu_y_ = y;
    // Button 0, because no button press of ours started this popup.
    gtk_menu_popup(GTK_MENU(menu_), nullptr, nullptr, place_menu, this, 0, gtk_get_current_event_time());
}

// push_in lets GTK move the menu back onto the screen when the stored point would put part of it
// outside.
void TrayFallback::place_menu(GtkMenu*, gint* x, gint* y, gboolean* push_in, gpointer data) {
    auto* self = static_cast<TrayFallback*>(data);
    *x = self->menu_x_;
    *y = self->menu_y_;
    *push_in = TRUE;
}

// Triple presses are skipped, so the owner sees only clicks and double clicks. The icon's position
// and size are filled in only when the tray reports its geometry.
gboolean TrayFallback::on_button(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<TrayFallback*>(data);
    if (event->type == GDK_3BUTTON_PRESS) return FALSE;
    TrayPointerEvent pointer = pointer_event(event);
    GdkRectangle area{};
    if (gtk_status_icon_get_geometry(self->icon_, nullptr, &area, nullptr)) {
        pointer.icon_position = {area.x, area.y};
        pointer.icon_size = {static_cast<uint32_t>(area.width), static_cast<uint32_t>(area.height)};
    }
    self->owner_.pointer(pointer);
    // Not handled here, so that GTK still turns the right click into
    // "popup-menu".
    return FALSE;
}

// Anchored to the icon, with the button and time of the click that asked for the menu.
void TrayFallback::on_popup_menu(GtkStatusIcon* icon, guint button, guint time, gpointer data) {
    auto* self = static_cast<TrayFallback*>(data);
    gtk_menu_popup(GTK_MENU(self->menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace velna::shell::gtk
