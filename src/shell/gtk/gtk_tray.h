// The tray icon on Linux. A StatusNotifierItem on the session bus
// (tray_item.cpp) with its menu served by libdbusmenu-glib (tray_menu.cpp),
// registered with the session's StatusNotifierWatcher; while no watcher
// takes it, a GtkStatusIcon in the XEmbed tray stands in (tray_fallback.cpp).
// The launcher entry's count goes out as a D-Bus signal (launcher.cpp).
//
// GtkShellTray is the Tray the program holds. Its requests may come from any
// thread; they are queued to the user-interface thread, where every piece
// below lives and is touched only there. Image, tooltip and launcher count
// are coalesced: the desktop sees the latest of each once per frame at most,
// whatever the rate at which a page changes them.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/coalescer.h"
#include "shell/gtk/glib_ptr.h"
#include "shell/tray.h"

typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace velna::shell::gtk {

class GtkShellTray;

// What a StatusNotifierItem shows and whom it tells of clicks: the
// program's own tray, or a tray icon a page created. User-interface thread.
class SniItemOwner {
public:
    virtual ~SniItemOwner() = default;
    virtual std::string id() const = 0;
    virtual const std::string& title() const = 0;
    virtual const Image& image() const = 0;
    virtual const std::string& tooltip() const = 0;
    virtual void pointer(const TrayPointerEvent& event) = 0;
    virtual void context_menu(int x, int y) = 0;
    virtual void sni_state_changed() = 0;
    // True when the item shows its menu on a left click too.
    virtual bool item_is_menu() const { return false; }
};

// The StatusNotifierItem object, its bus name and its registration with
// the watcher, which it follows as the watcher comes and goes.
class SniItem {
public:
    SniItem(SniItemOwner& owner, GDBusConnection* connection);
    ~SniItem();
    SniItem(const SniItem&) = delete;
    SniItem& operator=(const SniItem&) = delete;

    // Exports the item, takes its name and registers when a watcher is
    // there. False when the object cannot be exported.
    bool publish();
    // Drops the name and the object: watchers and hosts forget the item.
    void withdraw();
    // True while a watcher has taken the item and a host shows it.
    bool shown_by_host() const { return registered_ && host_present_; }

    void image_changed();
    void tooltip_changed();

private:
    static void on_method_call(GDBusConnection*, const gchar* sender, const gchar* path,
                               const gchar* interface, const gchar* method, GVariant* parameters,
                               GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_get_property(GDBusConnection*, const gchar* sender, const gchar* path,
                                     const gchar* interface, const gchar* property, GError** error,
                                     gpointer self);
    static void on_name_acquired(GDBusConnection*, const gchar* name, gpointer self);
    static void on_name_lost(GDBusConnection*, const gchar* name, gpointer self);
    static void on_watcher_appeared(GDBusConnection*, const gchar* name, const gchar* owner, gpointer self);
    static void on_watcher_vanished(GDBusConnection*, const gchar* name, gpointer self);
    static void on_registered(GObject* source, GAsyncResult* result, gpointer self);
    static void on_host_answer(GObject* source, GAsyncResult* result, gpointer self);
    static void on_watcher_signal(GDBusConnection*, const gchar* sender, const gchar* path,
                                  const gchar* interface, const gchar* signal, GVariant* parameters,
                                  gpointer self);

    void register_with_watcher();
    void set_state(bool registered, bool host_present);
    void emit(const char* signal);

    SniItemOwner& owner_;
    GDBusConnection* connection_;  // borrowed from the owner
    std::string bus_name_;
    guint object_id_ = 0;
    guint name_id_ = 0;
    guint watch_id_ = 0;
    guint host_signal_id_ = 0;
    GObjectPtr<GCancellable> cancellable_;
    bool name_acquired_ = false;
    bool watcher_present_ = false;
    bool registered_ = false;
    bool host_present_ = false;
};

// The menu as com.canonical.dbusmenu, at the path the item names.
class TrayMenuServer {
public:
    TrayMenuServer(GtkShellTray& owner, const std::vector<TrayMenuEntry>& entries);
    ~TrayMenuServer();
    TrayMenuServer(const TrayMenuServer&) = delete;
    TrayMenuServer& operator=(const TrayMenuServer&) = delete;

private:
    static void on_item_activated(DbusmenuMenuitem* item, guint timestamp, gpointer self);

    GtkShellTray& owner_;
    DbusmenuServer* server_ = nullptr;
    DbusmenuMenuitem* root_ = nullptr;
};

// The GtkStatusIcon and its GtkMenu. The menu also answers an item's
// ContextMenu request from a host that does not read dbusmenu.
class TrayFallback {
public:
    TrayFallback(GtkShellTray& owner, const std::vector<TrayMenuEntry>& entries);
    ~TrayFallback();
    TrayFallback(const TrayFallback&) = delete;
    TrayFallback& operator=(const TrayFallback&) = delete;

    void set_shown(bool shown);
    void image_changed();
    void tooltip_changed();
    void pop_up_menu(int x, int y);

private:
    static gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer self);
    static void on_popup_menu(GtkStatusIcon*, guint button, guint time, gpointer self);
    static void place_menu(GtkMenu*, gint* x, gint* y, gboolean* push_in, gpointer self);

    GtkShellTray& owner_;
    GtkStatusIcon* icon_ = nullptr;  // created when first shown
    GtkWidget* menu_ = nullptr;      // owned (ref sunk)
    int menu_x_ = 0;
    int menu_y_ = 0;
};

// Sends com.canonical.Unity.LauncherEntry.Update for the application's
// desktop file. Failures are ignored, as for every tray request.
void send_launcher_count(GDBusConnection* connection, const std::string& identifier, uint32_t count);

// A GdkPixbuf holding a copy of a 32 x 32 image.
GdkPixbuf* pixbuf_from_image(const Image& image);

class GtkShellTray final : public Tray, public SniItemOwner, public std::enable_shared_from_this<GtkShellTray> {
public:
    GtkShellTray(TrayOptions options, std::string product_name, std::string identifier);
    ~GtkShellTray() override;

    // User-interface thread: puts the icon on the desktop.
    void start();
    // User-interface thread: takes the icon off the desktop for good; the
    // shell's exit clean-up calls it.
    void shut_down();
    bool removed() const { return removed_.load(); }

    std::string id() const override { return options_.id; }
    Result<void> set_image(const Image& image) override;
    Result<void> set_tooltip(const std::string& tooltip) override;
    Result<void> set_visible(bool visible) override;
    Result<void> set_launcher_count(uint32_t count) override;
    Result<void> remove() override;

    // For the pieces, user-interface thread only.
    const Image& image() const override { return image_; }
    const std::string& tooltip() const override { return tooltip_; }
    const std::string& title() const override { return product_name_; }
    const std::string& product_name() const { return product_name_; }
    void pointer(const TrayPointerEvent& event) override;
    void menu_activated(std::size_t entry_index);
    void context_menu(int x, int y) override;
    void sni_state_changed() override;

private:
    // The latest image, tooltip and launcher count asked for and not yet
    // carried out.
    struct Pending {
        std::optional<Image> image;
        std::optional<std::string> tooltip;
        std::optional<uint32_t> launcher_count;
    };

    Result<void> request(std::function<void(GtkShellTray&)> work);
    Result<void> coalesce(const std::function<void(Pending&)>& change);
    // User-interface thread: carries out what is pending, skipping values
    // the desktop already shows.
    void apply_pending();
    void update_fallback();

    TrayOptions options_;
    const std::string product_name_;
    const std::string identifier_;
    std::atomic<bool> removed_{false};
    Coalescer<Pending> pending_;

    // User-interface thread only.
    Image image_;
    std::string tooltip_;
    bool visible_ = true;
    bool shut_down_ = false;
    uint32_t launcher_count_ = 0;
    GObjectPtr<GDBusConnection> connection_;
    std::unique_ptr<TrayMenuServer> menu_;
    std::unique_ptr<SniItem> item_;
    std::unique_ptr<TrayFallback> fallback_;
};

}  // namespace velna::shell::gtk
