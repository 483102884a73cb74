// The GTK backend of the application: window registry, event bus, page
// bridge dispatch, exit and restart. One instance per process, created by
// the builder when the event loop is about to start.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/gtk/glib_ptr.h"
#include "shell/worker_pool.h"

namespace velna::shell::gtk {

class GtkShellWindow;
class SingleInstance;
class GtkShellTray;
class DesktopIdle;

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
    // A call from the page bridge of `window`: JSON text {id, op, args}.
    // Returns the answer as JSON text, or an Error whose message is what the
    // page's promise is rejected with.
    Result<std::string> handle_page_call(GtkShellWindow& window, const std::string& message);
    // Drops the page listeners of a window whose page went away.
    void page_replaced(GtkShellWindow& window);

private:
    void deliver(const std::string& name, const std::string& payload_json, uint32_t id,
                 const std::string* only_label);
    void run_exit_cleanup();
    Result<void> emit_event(const std::string& name, const std::string& payload_json,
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
    WebKitWebView* first_view_ = nullptr;  // the view later ones share a web process with

    std::mutex listeners_mutex_;
    std::multimap<std::string, std::shared_ptr<Listener>> listeners_;
    std::atomic<uint32_t> next_event_id_{1};
    uint64_t next_page_listener_ = 1;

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
