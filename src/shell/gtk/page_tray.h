// A tray icon a page created: a StatusNotifierItem of its own (the same
// item as the program's tray, tray_item.cpp), on a session-bus connection of
// its own. Watchers list an item by its connection and keep it until that
// connection goes, so each page icon needs its own to be told apart from
// the program's "velna-tray" and to leave the desktop with its document:
// closing the connection takes it off every watcher. Its menu, built from the
// page's menu model, is served on that connection as com.canonical.dbusmenu;
// while no watcher takes the item a GtkStatusIcon stands in. Clicks reach
// the owning document on the icon's channel. User-interface thread only.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "shell/gtk/glib_ptr.h"
#include "shell/gtk/gtk_tray.h"
#include "shell/gtk/page_document.h"

namespace velna::shell::gtk {

class GtkShellApp;

class PageTrayIcon final : public SniItemOwner {
public:
    // `state` is the table's entry, which owns this object.
    PageTrayIcon(GtkShellApp& app, std::string label, std::weak_ptr<PageDocument> document, TrayState& state,
                 uint64_t resource);
    ~PageTrayIcon() override;
    PageTrayIcon(const PageTrayIcon&) = delete;
    PageTrayIcon& operator=(const PageTrayIcon&) = delete;

    // Connects and shows the icon; fails without a session bus connection
    // of its own (the fallback icon is then shown alone).
    void start();

    void image_changed();
    void tooltip_changed();
    void title_changed();
    void visibility_changed();
    void menu_changed();

    std::string id() const override { return state_.id; }
    const std::string& title() const override { return state_.title; }
    const Image& image() const override;
    const std::string& tooltip() const override { return state_.tooltip; }
    void pointer(const TrayPointerEvent& event) override;
    void context_menu(int x, int y) override;
    void sni_state_changed() override;
    bool item_is_menu() const override { return state_.menu_on_left_click && state_.menu; }

private:
    static void on_menu_method(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                               const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                               gpointer self);
    static GVariant* on_menu_property(GDBusConnection*, const gchar* sender, const gchar* path,
                                      const gchar* interface, const gchar* property, GError** error, gpointer self);
    static gboolean on_fallback_button(GtkStatusIcon*, GdkEventButton* event, gpointer self);

    GVariant* layout(int32_t parent, int depth) const;
    void menu_item_clicked(int32_t id);
    void update_fallback();
    void pop_up(int x, int y, GtkStatusIcon* anchor, guint button, guint32 time);

    GtkShellApp& app_;
    const std::string label_;
    const std::weak_ptr<PageDocument> document_;
    TrayState& state_;
    const uint64_t resource_;
    uint32_t revision_ = 1;
    GObjectPtr<GDBusConnection> connection_;
    guint menu_object_id_ = 0;
    std::unique_ptr<SniItem> item_;
    GtkStatusIcon* fallback_ = nullptr;
    GtkWidget* popup_ = nullptr;  // the menu shown last, owned
    int popup_at_[2] = {0, 0};
    bool closing_ = false;  // where a menu asked for from the bus goes
};

}  // namespace velna::shell::gtk
