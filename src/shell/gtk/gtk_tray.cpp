#include "shell/gtk/gtk_tray.h"

#include <cstring>

#include "shell/gtk/ui_thread.h"

namespace velna::shell::gtk {

namespace {
Error gone() { return Error{"the tray icon has been removed"}; }
}  // namespace

GdkPixbuf* pixbuf_from_image(const Image& image) {
    auto* copy = static_cast<guint8*>(g_memdup2(image.rgba.data(), image.rgba.size()));
    return gdk_pixbuf_new_from_data(copy, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                    static_cast<int>(image.height), static_cast<int>(image.width * 4),
                                    [](guchar* pixels, gpointer) { g_free(pixels); }, nullptr);
}

GtkShellTray::GtkShellTray(TrayOptions options, std::string product_name, std::string identifier)
    : options_(std::move(options)),
      product_name_(std::move(product_name)),
      identifier_(std::move(identifier)),
      image_(options_.image),
      tooltip_(options_.tooltip) {}

GtkShellTray::~GtkShellTray() = default;

void GtkShellTray::start() {
    // Without a session bus there is no StatusNotifierItem to be; the
    // XEmbed icon alone is shown.
    connection_ = GObjectPtr<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    fallback_ = std::make_unique<TrayFallback>(*this, options_.menu);
    if (connection_) {
        menu_ = std::make_unique<TrayMenuServer>(*this, options_.menu);
        item_ = std::make_unique<SniItem>(*this, connection_.get());
        if (!item_->publish()) item_.reset();
    }
    update_fallback();
}

void GtkShellTray::shut_down() {
    if (shut_down_) return;
    shut_down_ = true;
    removed_.store(true);
    if (item_) item_->withdraw();
    item_.reset();
    menu_.reset();
    fallback_.reset();
    if (connection_ && launcher_count_ > 0) send_launcher_count(connection_.get(), identifier_, 0);
    launcher_count_ = 0;
    // The process may end right after this (at exit): what was queued for
    // the bus has to leave now.
    if (connection_) g_dbus_connection_flush_sync(connection_.get(), nullptr, nullptr);
}

Result<void> GtkShellTray::request(std::function<void(GtkShellTray&)> work) {
    if (removed_.load()) return gone();
    // Always queued, even on the user-interface thread: requests then reach
    // the desktop in the order they were made, whichever thread made them.
    std::weak_ptr<GtkShellTray> weak = weak_from_this();
    if (!post_to_ui([weak, work = std::move(work)] {
            auto self = weak.lock();
            if (self && !self->shut_down_) work(*self);
        }))
        return Error{"the user-interface thread cannot be reached"};
    return {};
}

// A page may change the unread count many times a second; the desktop sees
// one image, one tooltip and one launcher count per frame, the latest.
Result<void> GtkShellTray::coalesce(const std::function<void(Pending&)>& change) {
    if (removed_.load()) return gone();
    if (!pending_.update(change)) return {};
    std::weak_ptr<GtkShellTray> weak = weak_from_this();
    if (!post_to_ui_after(COALESCE_FRAME_MS, [weak] {
            if (auto self = weak.lock()) self->apply_pending();
        })) {
        pending_.take();
        return Error{"the user-interface thread cannot be reached"};
    }
    return {};
}

void GtkShellTray::apply_pending() {
    Pending pending = pending_.take();
    if (shut_down_) return;
    if (pending.image && *pending.image != image_) {
        image_ = std::move(*pending.image);
        if (item_) item_->image_changed();
        fallback_->image_changed();
    }
    if (pending.tooltip && *pending.tooltip != tooltip_) {
        tooltip_ = std::move(*pending.tooltip);
        if (item_) item_->tooltip_changed();
        fallback_->tooltip_changed();
    }
    // Sent even when unchanged: a dock that came up since learns it then.
    if (pending.launcher_count) {
        launcher_count_ = *pending.launcher_count;
        if (connection_) send_launcher_count(connection_.get(), identifier_, launcher_count_);
    }
}

Result<void> GtkShellTray::set_image(const Image& image) {
    if (!is_tray_image(image)) return Error{"the tray image is not 32 x 32 RGBA"};
    return coalesce([&image](Pending& pending) { pending.image = image; });
}

Result<void> GtkShellTray::set_tooltip(const std::string& tooltip) {
    return coalesce([&tooltip](Pending& pending) { pending.tooltip = tooltip; });
}

Result<void> GtkShellTray::set_visible(bool visible) {
    return request([visible](GtkShellTray& self) {
        if (self.visible_ == visible) return;
        self.visible_ = visible;
        if (self.item_) {
            if (visible) self.item_->publish();
            else self.item_->withdraw();
        }
        self.update_fallback();
    });
}

Result<void> GtkShellTray::set_launcher_count(uint32_t count) {
    return coalesce([count](Pending& pending) { pending.launcher_count = count; });
}

Result<void> GtkShellTray::remove() {
    if (removed_.exchange(true)) return gone();
    std::weak_ptr<GtkShellTray> weak = weak_from_this();
    if (!post_to_ui([weak] {
            if (auto self = weak.lock()) self->shut_down();
        }))
        return Error{"the user-interface thread cannot be reached"};
    return {};
}

void GtkShellTray::pointer(const TrayPointerEvent& event) {
    if (shut_down_) return;
    if (options_.menu_on_left_click && event.kind == TrayPointerKind::Click &&
        event.button == MouseButton::Left && event.state == ButtonState::Up && fallback_)
        fallback_->pop_up_menu(event.position.x, event.position.y);
    if (options_.on_pointer) options_.on_pointer(event);
}

void GtkShellTray::menu_activated(std::size_t entry_index) {
    if (shut_down_ || entry_index >= options_.menu.size()) return;
    const TrayMenuEntry& entry = options_.menu[entry_index];
    // A host may send an activation for any item id it knows, greyed or not.
    if (entry.kind != TrayMenuEntry::Kind::Item || !entry.enabled) return;
    if (options_.on_menu) options_.on_menu(entry.id);
}

void GtkShellTray::context_menu(int x, int y) {
    if (!shut_down_ && fallback_) fallback_->pop_up_menu(x, y);
}

void GtkShellTray::sni_state_changed() { update_fallback(); }

void GtkShellTray::update_fallback() {
    if (!fallback_) return;
    const bool shown_elsewhere = item_ && item_->shown_by_host();
    fallback_->set_shown(visible_ && !shut_down_ && !shown_elsewhere);
}

}  // namespace velna::shell::gtk
