// The StatusNotifierItem adaptor: the interface of dbus/
// org.kde.StatusNotifierItem.xml, answered from the tray's current image and
// tooltip, and the item's registration with the session's watcher.
#include <unistd.h>

#include <atomic>

#include "dbus_interfaces.h"
#include "shell/gtk/gtk_tray.h"
#include "shell/tray_payloads.h"

namespace velna::shell::gtk {

namespace tp = tray_protocol;

namespace {

// Parses the interface XML on the first call and keeps the node for the rest of the process. It
// returns null when parsing fails or the interface is absent, and publish then refuses to
// register.
GDBusInterfaceInfo* item_interface() {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(STATUS_NOTIFIER_ITEM_XML, nullptr);
    return node ? g_dbus_node_info_lookup_interface(node, tp::SNI_INTERFACE) : nullptr;
}

// Builds the a(iiay) list of images. IconPixmap, the unused pixmap properties and the ToolTip all
// use it, and an empty vector gives an empty array.
GVariant* pixmaps_variant(const std::vector<tp::SniPixmap>& pixmaps) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    for (const auto& pixmap : pixmaps) {
        // Element size 1 makes each ARGB byte one array element. The width and height travel
        // beside the bytes and are not checked against their count here.
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(), pixmap.argb.size(), 1);
        g_variant_builder_add(&builder, "(ii@ay)", pixmap.width, pixmap.height, bytes);
    }
    return g_variant_builder_end(&builder);
}

// Assembles the ToolTip value as (icon name, images, title, text). The '@' inserts the
// already-built image array as one value.
GVariant* tooltip_variant(const tp::SniToolTip& tooltip) {
    return g_variant_new("(s@a(iiay)ss)", tooltip.icon_name.c_str(), pixmaps_variant(tooltip.icons),
                         tooltip.title.c_str(), tooltip.text.c_str());
}

// The host's three activation methods all pass the (ii) screen position. Each becomes a button-up
// click at that point, and only the button differs.
TrayPointerEvent activation(MouseButton button, GVariant* parameters) {
    gint32 x = 0, y = 0;
    g_variant_get(parameters, "(ii)", &x, &y);
    TrayPointerEvent event;
    event.kind = TrayPointerKind::Click;
    event.button = button;
    event.state = ButtonState::Up;
    event.position = {x, y};
    return event;
}

// Separates a call abandoned by withdraw from one the bus or watcher refused. Only a cancelled
// call must not touch the item.
bool cancelled(GError* error) { return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

// Shared by every item in the process, so no two items ask for the same bus name. fetch_add hands
// out 1, 2, 3 and so on.
std::atomic<uint32_t> next_item_number{1};

}  // namespace

// The bus name is fixed here from the process id and this item's number. Every later registration
// with a watcher sends this same name.
SniItem::SniItem(SniItemOwner& owner, GDBusConnection* connection)
    : owner_(owner),
      connection_(connection),
      bus_name_(tp::sni_bus_name(static_cast<uint32_t>(getpid()), next_item_number.fetch_add(1))) {}

// Releases every bus callback that holds this object as its user data before the object goes away.
SniItem::~SniItem() { withdraw(); }

// Returns true at once when already published. The object is exported before the name is
// requested, so the properties are readable by the time any watcher hears of the item.
bool SniItem::publish() {
    if (object_id_) return true;
    GDBusInterfaceInfo* info = item_interface();
    if (!info) return false;
    // The set-property slot is null, so every property is read-only to the host.
    static const GDBusInterfaceVTable vtable = {on_method_call, on_get_property, nullptr, {}};
    g_autoptr(GError) error = nullptr;
    object_id_ = g_dbus_connection_register_object(connection_, tp::SNI_OBJECT_PATH, info, &vtable, this,
                                                   nullptr, &error);
    if (!object_id_) return false;
    // One cancellable per publish is shared by every pending watcher call, so withdraw can abandon
    // them all in one step.
    cancellable_ = GObjectPtr<GCancellable>(g_cancellable_new());
    // With DO_NOT_QUEUE, a taken name is reported lost at once instead of waiting in line for it.
    name_id_ = g_bus_own_name_on_connection(connection_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                            on_name_acquired, on_name_lost, this, nullptr);
    // A panel that starts later, or restarts, brings a new watcher: the
    // item registers again with each one that appears.
    watch_id_ = g_bus_watch_name_on_connection(connection_, tp::WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               on_watcher_appeared, on_watcher_vanished, this, nullptr);
    // Any member name from the watcher's path passes this subscription. on_watcher_signal picks
    // out the two host signals.
    host_signal_id_ = g_dbus_connection_signal_subscribe(
        connection_, tp::WATCHER_NAME, tp::WATCHER_INTERFACE, nullptr, tp::WATCHER_OBJECT_PATH, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_signal, this, nullptr);
    return true;
}

// Each id is released only when set and then zeroed, so a second call releases nothing and at most
// reports the item hidden.
void SniItem::withdraw() {
    // Cancelling first makes pending on_registered and on_host_answer calls finish with
    // G_IO_ERROR_CANCELLED and return without touching this object.
    if (cancellable_) g_cancellable_cancel(cancellable_.get());
    cancellable_.reset();
    if (host_signal_id_) g_dbus_connection_signal_unsubscribe(connection_, host_signal_id_);
    if (watch_id_) g_bus_unwatch_name(watch_id_);
    if (name_id_) g_bus_unown_name(name_id_);
    if (object_id_) g_dbus_connection_unregister_object(connection_, object_id_);
    host_signal_id_ = watch_id_ = name_id_ = object_id_ = 0;
    name_acquired_ = watcher_present_ = false;
    // The owner hears of this only if the item counted as shown before.
    set_state(false, false);
}

// These signals carry no data. The host reads IconPixmap or ToolTip again, and on_get_property
// builds them from the owner's current state.
void SniItem::image_changed() { emit("NewIcon"); }
void SniItem::tooltip_changed() { emit("NewToolTip"); }

void SniItem::emit(const char* signal) {
    // Before publish or after withdraw the object is not exported, so there is nothing to signal.
    if (!object_id_) return;
    g_dbus_connection_emit_signal(connection_, nullptr, tp::SNI_OBJECT_PATH, tp::SNI_INTERFACE, signal, nullptr,
                                  nullptr);
}

// The owner is called only when shown_by_host changes. A watcher vanishing and the name being lost
// then give at most one notification.
void SniItem::set_state(bool registered, bool host_present) {
    const bool before = shown_by_host();
    registered_ = registered;
    host_present_ = host_present;
    if (before != shown_by_host()) owner_.sni_state_changed();
}

void SniItem::register_with_watcher() {
    // The name and the watcher arrive in either order. Each of their callbacks tries, and only the
    // later one gets through. A null cancellable means the item was withdrawn.
    if (!name_acquired_ || !watcher_present_ || !cancellable_) return;
    g_dbus_connection_call(connection_, tp::WATCHER_NAME, tp::WATCHER_OBJECT_PATH, tp::WATCHER_INTERFACE,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(), on_registered, this);
}

void SniItem::on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<SniItem*>(data);
    self->name_acquired_ = true;
    self->register_with_watcher();
}

void SniItem::on_name_lost(GDBusConnection*, const gchar*, gpointer data) {
    // The name is unique to this process; losing it means the bus went
    // away, and with it every watcher.
    auto* self = static_cast<SniItem*>(data);
    self->name_acquired_ = false;
    // The watcher knew the item only by this name, so the registration is void once the name is
    // lost.
    self->set_state(false, false);
}

void SniItem::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<SniItem*>(data);
    self->watcher_present_ = true;
    self->register_with_watcher();
}

void SniItem::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<SniItem*>(data);
    self->watcher_present_ = false;
    // The item stays unregistered until on_watcher_appeared registers it with the next watcher.
    self->set_state(false, false);
}

void SniItem::on_registered(GObject* source, GAsyncResult* result, gpointer data) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (cancelled(error)) return;  // withdrawn meanwhile: `data` may be gone
    auto* self = static_cast<SniItem*>(data);
    // The watcher refused or the call failed, so the item stays hidden.
    if (!reply) {
        self->set_state(false, false);
        return;
    }
    // A watcher without a host shows nothing: ask whether one is there.
    g_dbus_connection_call(self->connection_, tp::WATCHER_NAME, tp::WATCHER_OBJECT_PATH,
                           "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", tp::WATCHER_INTERFACE, "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, self->cancellable_.get(),
                           on_host_answer, self);
}

void SniItem::on_host_answer(GObject* source, GAsyncResult* result, gpointer data) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (cancelled(error)) return;
    auto* self = static_cast<SniItem*>(data);
    // A watcher that cannot tell is taken at its word that it shows items.
    bool host = true;
    if (reply) {
        g_autoptr(GVariant) value = nullptr;
        g_variant_get(reply, "(v)", &value);
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) host = g_variant_get_boolean(value);
    }
    // For example, a reply of (<false>) gives set_state(true, false). The item is registered but
    // hidden until StatusNotifierHostRegistered arrives.
    self->set_state(true, host);
}

void SniItem::on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                                GVariant*, gpointer data) {
    auto* self = static_cast<SniItem*>(data);
    // Host signals that come before registration completes are ignored, because on_host_answer
    // asks about the host in any case.
    if (!self->registered_) return;
    if (g_strcmp0(signal, "StatusNotifierHostRegistered") == 0) self->set_state(true, true);
    else if (g_strcmp0(signal, "StatusNotifierHostUnregistered") == 0) self->set_state(true, false);
}

void SniItem::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SniItem*>(data);
    // Answer first: the handler may run the program's code, which must not
    // keep the host waiting.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Any other method of the interface gets the empty reply and nothing more.
    if (g_strcmp0(method, "Activate") == 0) {
        self->owner_.pointer(activation(MouseButton::Left, parameters));
    } else if (g_strcmp0(method, "SecondaryActivate") == 0) {
        // SecondaryActivate reaches the owner as a middle-button click.
        self->owner_.pointer(activation(MouseButton::Middle, parameters));
    } else if (g_strcmp0(method, "ContextMenu") == 0) {
        // A host that does not read the dbusmenu asks the item to show its
        // menu itself.
        TrayPointerEvent event = activation(MouseButton::Right, parameters);
        // The menu is requested first at the host's coordinates, and the same position then goes
        // out as a right-button click.
        self->owner_.context_menu(event.position.x, event.position.y);
        self->owner_.pointer(event);
    }
}

// Called for each property read, including each one in GetAll. Every answer is built fresh from
// the owner's state at that moment.
GVariant* SniItem::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property, GError** error, gpointer data) {
    auto* self = static_cast<SniItem*>(data);
    const SniItemOwner& tray = self->owner_;
    const std::string name = property;
    if (name == "Category") return g_variant_new_string(tp::SNI_CATEGORY);
    if (name == "Id") return g_variant_new_string(tray.id().c_str());
    if (name == "Title") return g_variant_new_string(tray.title().c_str());
    if (name == "Status") return g_variant_new_string(tp::SNI_STATUS);
    // Zero means the item offers no window id.
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconPixmap") return pixmaps_variant({tp::sni_pixmap(tray.image())});
    if (name == "ToolTip") return tooltip_variant(tp::sni_tooltip(tray.tooltip()));
    if (name == "ItemIsMenu") return g_variant_new_boolean(tray.item_is_menu());
    if (name == "Menu") return g_variant_new_object_path(tp::MENU_OBJECT_PATH);
    // Unused images answer with an empty array rather than an error, so a host that reads every
    // property still gets a value.
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return pixmaps_variant({});
    if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" ||
        name == "AttentionIconName" || name == "AttentionMovieName")
        return g_variant_new_string("");
    // Any other name gets the standard UnknownProperty D-Bus error.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
}

}  // namespace velna::shell::gtk
