// The Windows backend's builder: the web host check, the single-instance
// claim, COM and DPI, the application object, the setup hook and the message
// loop, in that order.
#include <objbase.h>
#include <windows.h>

#include <cstdio>
#include <optional>

#include "shell/backend.h"
#include "shell/win32/autostart.h"
#include "shell/win32/dpi.h"
#include "shell/win32/single_instance.h"
#include "shell/win32/ui_thread.h"
#include "shell/win32/wide.h"
#include "shell/win32/win32_app.h"
#include "shell/win32/win32_window.h"

namespace velna::shell::win32 {

namespace {

std::string working_directory() {
    const DWORD length = GetCurrentDirectoryW(0, nullptr);
    if (length == 0) return {};
    std::wstring cwd(length, L'\0');
    const DWORD written = GetCurrentDirectoryW(length, cwd.data());
    cwd.resize(written);
    return narrow(cwd);
}

class Win32Builder final : public Builder {
public:
    Win32Builder() : state_(std::make_shared<ManagedState>()), args_(command_line_args()) {}

    ManagedState& state() override { return *state_; }
    void single_instance(SecondInstanceHandler handler) override { second_ = std::move(handler); }
    void autostart(std::vector<std::string> launch_args) override { autostart_args_ = std::move(launch_args); }
    void opener() override { opener_ = true; }
    void notification() override { notification_ = true; }
    void setup(SetupHook hook) override { setup_ = std::move(hook); }

    Error run(ShellConfig config) override {
        // Without an engine every window would be empty: nothing pretends
        // to work.
        auto hosts = make_web_host_factory();
        if (!hosts) return Error{"no web view host in this build"};

        // The claim comes before anything else starts, so that a second
        // process hands over without making a window of its own.
        std::unique_ptr<SingleInstance> claim;
        if (second_) {
            auto outcome = claim_single_instance(config.identifier, args_, working_directory());
            if (std::holds_alternative<HandedOver>(outcome)) {
                std::fflush(nullptr);
                _exit(0);
            }
            if (auto* error = std::get_if<Error>(&outcome)) return *error;
            claim = std::move(std::get<std::unique_ptr<SingleInstance>>(outcome));
        }

        // The user-interface thread is a single-threaded apartment, as the
        // taskbar, the shell's default handlers and the web engine want.
        if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)))
            return Error{"cannot initialise COM"};
        enable_per_monitor_dpi();
        if (auto started = start_ui_thread(); !started) return started.error();
        if (auto registered = register_window_class(); !registered) return registered.error();

        auto app = std::make_unique<Win32App>(std::move(config), args_, state_, std::move(hosts));
        Win32App* self = app.get();
        if (claim) {
            claim->start([self, handler = second_](std::vector<std::string> args, std::string cwd) {
                handler(*self, args, cwd);
            });
            self->set_single_instance(std::move(claim));
        }
        if (notification_) self->set_notifications();
        if (opener_) self->set_opener();
        if (autostart_args_)
            self->set_autostart(
                std::make_unique<RunKeyAutostart>(self->config().identifier, module_path(), *autostart_args_));

        // The setup runs once the loop turns, as the first message.
        std::optional<Error> failure;
        post_to_ui([self, this, &failure] {
            if (!setup_) return;
            Result<void> done = setup_(*self);
            if (!done) {
                failure = Error{"setup failed: " + done.error().message};
                PostQuitMessage(1);
            }
        });

        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (failure) {
            // Threads the setup started before it failed (the idle watch)
            // may still use the application: it is left alive, and the
            // caller ends the process without running destructors.
            (void)app.release();
            return *failure;
        }
        // The loop only ends through an exit request, which ends the process
        // itself; getting here means the loop was stopped from elsewhere.
        app->exit_now(0);
    }

private:
    std::shared_ptr<ManagedState> state_;
    std::vector<std::string> args_;
    SecondInstanceHandler second_;
    std::optional<std::vector<std::string>> autostart_args_;
    bool opener_ = false;
    bool notification_ = false;
    SetupHook setup_;
};

}  // namespace

}  // namespace velna::shell::win32

namespace velna::shell {
// The arguments come from the UTF-16 command line instead: argv holds them
// in the ANSI code page, which cannot carry every file name.
std::unique_ptr<Builder> make_builder(int, char**) { return std::make_unique<win32::Win32Builder>(); }
}  // namespace velna::shell
