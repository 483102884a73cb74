// The GTK backend of the application: window registry, event bus, page
// bridge dispatch, exit and restart. One instance per process, created by
// the builder when the event loop is about to start.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <unordered_set>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/gtk/glib_ptr.h"
#include "shell/gtk/page_bridge.h"
#include "shell/page/page_call.h"
#include "shell/worker_pool.h"

namespace velna::shell::gtk {

class GtkShellWindow;
class SingleInstance;
class GtkShellTray;
class DesktopIdle;
class DesktopTheme;
class PageNotifications;
class PageReply;

class GtkShellApp final : public App {
public:
    GtkShellApp(ShellConfig config, std::vector<std::string> args,
                std::shared_ptr<ManagedState> state);
    ~GtkShellApp() override;

    ManagedState& state() override { return *state_; }
    WindowPtr get_window(const std::string& label) override;
    Result<WindowPtr> create_window(const WindowOptions& options) override;
    Result<TrayPtr> create_tray(TrayOptions options) override;
    TrayPtr get_tray(const std::string& id) override;
    Result<void> listen(const std::string& name, Listener listener) override;
    Result<void> emit(const std::string& name, const std::string& payload_json) override;
    Result<void> emit_to(const std::string& label, const std::string& name,
                         const std::string& payload_json) override;
    bool request_exit(int code) override;
    [[noreturn]] void exit_now(int code) override;
    Result<void> restart(const std::vector<std::string>& args) override;
    std::vector<std::string> args() const override { return args_; }
    std::optional<std::string> user_data_dir() const override;
    Result<uint64_t> user_idle_ms() override;
    Autostart* autostart() override { return autostart_.get(); }
    Result<void> start_thread(std::function<void()> body) override;
    Result<void> open_url(const std::string& url) override;

    // Backend internals, user-interface thread unless said otherwise.
    const ShellConfig& config() const { return config_; }
    const std::string& world_name() const { return world_name_; }
    WebKitWebContext* web_context();
    void set_single_instance(std::unique_ptr<SingleInstance> claim);
    void set_autostart(std::unique_ptr<Autostart> service);
    void set_desktop_idle(std::unique_ptr<DesktopIdle> source);
    void set_opener() { opener_ = true; }
    bool has_opener() const { return opener_; }
    void set_notifications() { notifications_ = true; }
    bool has_notifications() const { return notifications_; }
    // Runs before the windows are hidden at exit (the tray removes its icon).
    void add_exit_hook(std::function<void()> hook);
    void window_destroyed(const std::string& label);
    // A call from the page bridge of `window`, as the relay frames it (see
    // shell/page/page_call.h). Answered through `reply`, now or later; a
    // refusal or a failure rejects the page's promise with its message.
    void handle_page_call(GtkShellWindow& window, std::string_view framed, std::shared_ptr<PageReply> reply);
    // A run of calls the relay gathered (see split_page_batch): each is
    // handled as if it had come alone, in order, and `reply` gets all their
    // answers at once.
    void handle_page_calls(GtkShellWindow& window, std::string_view framed, std::shared_ptr<PageReply> reply);
    // A page has finished loading in one of the windows; the first time,
    // spell checking starts.
    void page_loaded();
    // A new id for a document that has just committed.
    uint64_t next_document_id() { return ++last_document_id_; }

    std::shared_ptr<GtkShellWindow> find_window(const std::string& label);
    std::vector<std::shared_ptr<GtkShellWindow>> windows();
    std::vector<std::string> window_labels();
    // Restores, shows and focuses the configuration's main window, if any.
    void raise_main_window();
    // "light" or "dark", as the desktop prefers now.
    std::string theme();
    PageNotifications& page_notifications();
    // True when the program has a tray icon of that id (pages may not take it).
    bool has_tray(const std::string& id);

    // An event a page of `window` emits (to every window, or only to
    // `only_label`'s): its listeners hear the events of one window in the
    // order the page sent them.
    Result<void> emit_from_page(const GtkShellWindow& window, const std::string& name,
                                const std::string& payload_json, const std::string* only_label) {
        return emit_event(page_sender(window), name, payload_json, only_label);
    }

    // Deliveries to the channels pages opened, each checked at delivery
    // against the grants (the operation that opened the channel, for the
    // document's address) and bound to the document's origin.
    // To every channel that `operation` opened (for "event.listen", those
    // hearing `event`), in every window or only in `only_label`'s, under
    // the event id `id` (0: a new one).
    void deliver_to_subscribers(std::string_view operation, const std::string& event,
                                const std::string& payload_json, const std::string* only_label = nullptr,
                                uint32_t id = 0);
    // To one channel of one document, opened or only named by a call of
    // `operation` (an update's progress); nothing when that document has gone.
    void deliver_to_channel(const std::string& label, uint64_t document, const std::string& channel,
                            std::string_view operation, const std::string& event, const std::string& payload_json);
    // An application event for the pages' listeners ("app:second-instance",
    // "app:theme-changed").
    void app_event(const std::string& event, const std::string& payload_json);

private:
    static uint64_t page_sender(const GtkShellWindow& window);
    void deliver_message(GtkShellWindow& window, const std::string& origin, const std::string& channel,
                         const std::string& event, const std::string& payload_json, uint32_t id);
    void run_exit_cleanup();
    // One call of a page, framed or gathered, checked and run.
    void run_page_call(GtkShellWindow& window, const PageMessage& message, std::shared_ptr<PageReply> reply);
    Result<void> emit_event(uint64_t sender, const std::string& name, const std::string& payload_json,
                            const std::string* only_label);

    ShellConfig config_;
    std::vector<std::string> args_;
    std::string executable_;  // this program's path, resolved at start (see restart)
    std::shared_ptr<ManagedState> state_;
    std::string world_name_;
    WorkerPool pool_;
    GObjectPtr<WebKitWebContext> context_;

    std::mutex windows_mutex_;
    std::map<std::string, std::shared_ptr<GtkShellWindow>> windows_;
    WebKitWebView* first_view_ = nullptr;
    bool spelling_started_ = false;  // the view later ones share a web process with

    std::mutex listeners_mutex_;
    std::multimap<std::string, std::shared_ptr<Listener>> listeners_;
    std::atomic<uint32_t> next_event_id_{1};

    // Page-side state, user-interface thread only.
    std::unordered_set<std::string> granted_operations_;  // every operation some grant names
    uint64_t last_document_id_ = 0;
    PageDeliveries deliveries_{*this};
    std::unique_ptr<DesktopTheme> theme_;
    std::unique_ptr<PageNotifications> page_notifications_;

    std::mutex trays_mutex_;
    std::map<std::string, std::shared_ptr<GtkShellTray>> trays_;

    std::mutex exit_mutex_;
    std::vector<std::function<void()>> exit_hooks_;
    std::unique_ptr<SingleInstance> single_instance_;
    std::unique_ptr<Autostart> autostart_;
    std::unique_ptr<DesktopIdle> desktop_idle_;
    bool opener_ = false;  // set before the event loop starts
    bool notifications_ = false;  // likewise
};

}  // namespace velna::shell::gtk
