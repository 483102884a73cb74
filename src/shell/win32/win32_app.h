// The Windows backend of the application: window registry, event bus, page
// bridge dispatch, exit and restart. One instance per process, created by
// the builder on the thread that runs the message loop.
#pragma once

#include <windows.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/win32/web_host.h"
#include "shell/worker_pool.h"

struct ITaskbarList3;

namespace velna::shell::win32 {

class Win32Window;
class Win32Tray;
class SingleInstance;

class Win32App final : public App {
public:
    Win32App(ShellConfig config, std::vector<std::string> args, std::shared_ptr<ManagedState> state,
             std::unique_ptr<WebHostFactory> hosts);
    ~Win32App() override;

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
    void set_single_instance(std::unique_ptr<SingleInstance> claim);
    void set_autostart(std::unique_ptr<Autostart> service);
    void set_opener() { opener_ = true; }
    bool has_opener() const { return opener_; }
    void set_notifications() { notifications_ = true; }
    bool has_notifications() const { return notifications_; }
    // The scripts the web host installs in the top frame of a window with
    // this label: the page interface, and the link opener where the grants
    // let the window use it.
    std::string page_script_for(const std::string& label) const;
    // The taskbar's interface (created on first use), or null where the
    // system has none.
    ITaskbarList3* taskbar();
    UINT taskbar_button_created_message() const { return taskbar_button_created_; }
    void window_destroyed(const std::string& label);
    // A call from the page bridge of `window`: JSON text {id, op, args}.
    // Returns the answer as JSON text, or an Error whose message is what the
    // page's promise is rejected with.
    Result<std::string> handle_page_call(Win32Window& window, const std::string& message);

private:
    void deliver(const std::string& name, const std::string& payload_json, uint32_t id,
                 const std::string* only_label);
    void run_exit_cleanup();
    // `sender`: the key under which the listeners hear this emitter's
    // events in the order it sent them.
    Result<void> emit_event(uint64_t sender, const std::string& name, const std::string& payload_json,
                            const std::string* only_label);

    ShellConfig config_;
    std::vector<std::string> args_;
    std::wstring executable_;  // this program's path, read at start (see restart)
    std::shared_ptr<ManagedState> state_;
    std::unique_ptr<WebHostFactory> hosts_;
    WorkerPool pool_;
    UINT taskbar_button_created_ = 0;
    ITaskbarList3* taskbar_ = nullptr;  // user-interface thread
    bool taskbar_tried_ = false;

    std::mutex windows_mutex_;
    std::map<std::string, std::shared_ptr<Win32Window>> windows_;

    std::mutex listeners_mutex_;
    std::multimap<std::string, std::shared_ptr<Listener>> listeners_;
    std::atomic<uint32_t> next_event_id_{1};
    uint64_t next_page_listener_ = 1;

    std::mutex trays_mutex_;
    std::map<std::string, std::shared_ptr<Win32Tray>> trays_;

    std::unique_ptr<SingleInstance> single_instance_;
    std::unique_ptr<Autostart> autostart_;
    bool opener_ = false;         // set before the event loop starts
    bool notifications_ = false;  // likewise
};

// This process's argument list as UTF-8, from its UTF-16 command line.
std::vector<std::string> command_line_args();

}  // namespace velna::shell::win32
