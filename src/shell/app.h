// The application as the program sees it: windows found by label, the
// named-event bus between pages and program, managed state, exit and restart.
//
// Contract:
// - Every member may be called from any thread.
// - Listeners run on the shell's small worker pool, one call per event; two
//   events may be handled at the same time and in any order.
// - Emissions are delivered to the program's own listeners of that name and
//   to every page listener of that name whose window and page origin the
//   grants allow to listen. A page that is not loaded, or has not registered
//   its listener yet, misses the event; nothing is queued.
// - Event names are letters, digits and "-", "/", ":", "_"; other names are
//   refused both for listening and emitting.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/autostart.h"
#include "shell/config.h"
#include "shell/result.h"
#include "shell/state.h"
#include "shell/tray.h"
#include "shell/window.h"

namespace velna::shell {

struct Event {
    std::string name;
    std::string payload;  // JSON text, as the emitter's value was serialised
    uint32_t id = 0;
};

using Listener = std::function<void(const Event&)>;

// True for a name made only of the characters the bus accepts (not empty).
bool is_valid_event_name(std::string_view name);

class App {
public:
    virtual ~App() = default;

    virtual ManagedState& state() = 0;

    // The window with this label, or null.
    virtual WindowPtr get_window(const std::string& label) = 0;
    // Creates a window on the user-interface thread and waits for it. Fails
    // when the label is taken or the window cannot be built.
    virtual Result<WindowPtr> create_window(const WindowOptions& options) = 0;

    // Creates a tray icon with its menu on the user-interface thread and
    // waits for it (see shell/tray.h). Fails when the id is taken, the image
    // or a menu icon is not 32 x 32, or an item's id is empty or repeated.
    virtual Result<TrayPtr> create_tray(TrayOptions options) = 0;
    // The tray icon with this id, or null (also once it has been removed).
    virtual TrayPtr get_tray(const std::string& id) = 0;

    // Registers a listener for the rest of the process.
    virtual Result<void> listen(const std::string& name, Listener listener) = 0;
    // Emits to every listener; `payload_json` must be JSON text ("null",
    // "\"busy\"").
    virtual Result<void> emit(const std::string& name, const std::string& payload_json) = 0;
    // Emits to the page listeners of the window with this label only.
    virtual Result<void> emit_to(const std::string& label, const std::string& name,
                                 const std::string& payload_json) = 0;

    // Asks the event loop to end with this exit code; the shell then removes
    // the tray icon, hides every window and ends the process. Returns at once;
    // false when the request could not be posted.
    virtual bool request_exit(int code) = 0;
    // The shell's exit clean-up, then the end of the process, from any thread.
    [[noreturn]] virtual void exit_now(int code) = 0;
    // Gives up the single-instance claim and replaces the process with a new
    // run of the executable with `args` (an argument list as args() gives
    // it, the program path first). The executable is found by the path it
    // was started from, so a new version renamed over it is the one that
    // runs. Returns only on a failure found before the shell's exit clean-up;
    // a failure after it ends the process.
    virtual Result<void> restart(const std::vector<std::string>& args) = 0;

    // This process's argument list, the program path included.
    virtual std::vector<std::string> args() const = 0;
    // The user's data folder (XDG data home on Linux), or nullopt when it
    // cannot be resolved. Resolved afresh on each call.
    virtual std::optional<std::string> user_data_dir() const = 0;

    // Milliseconds since the last keyboard or pointer input anywhere on the
    // user's desktop, in any application. Blocking (it may ask another
    // process, within a short timeout); any thread. Fails when no source of
    // the desktop's idle time answers, or the one that should answer fails.
    virtual Result<uint64_t> user_idle_ms() = 0;

    // The start-at-logon service, or null when the builder registered none.
    virtual Autostart* autostart() = 0;

    // Runs `body` on a new thread with the platform's default stack size and
    // keeps no handle of it: nobody joins it, and it runs until it returns or
    // the process ends. Fails when the thread cannot be created.
    virtual Result<void> start_thread(std::function<void()> body) = 0;

    // Opens an address with the desktop's default handler for its scheme
    // (browser, mail or telephony program), naming no program. The address
    // is parsed and written anew first (shell/external_url.h), and one that
    // does not survive that is refused. Blocking until
    // the handler has been started; any thread. Fails when the builder
    // registered no opener service, no handler is known for the address, or
    // the handler cannot be started.
    virtual Result<void> open_url(const std::string& url) = 0;
};

// Called on the user-interface thread with a second process's argument list
// (its program path included) and working directory.
using SecondInstanceHandler =
    std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;
using SetupHook = std::function<Result<void>(App&)>;

class Builder {
public:
    virtual ~Builder() = default;
    virtual ManagedState& state() = 0;
    // Keys the single running instance on the configuration's identifier.
    virtual void single_instance(SecondInstanceHandler handler) = 0;
    // Registers the start-at-logon service; the registration it makes starts
    // this executable with `launch_args`.
    virtual void autostart(std::vector<std::string> launch_args) = 0;
    // Registers the opener service: App::open_url, the page operation
    // "opener.openUrl" for addresses within the configuration's opener
    // scope, and the link-click page script of the windows granted it.
    virtual void opener() = 0;
    // Registers the notification service: the pages' Notification interface
    // shows desktop notifications for the origins and windows granted
    // "notification.show"; without it no page may notify.
    virtual void notification() = 0;
    virtual void setup(SetupHook hook) = 0;
    // Builds the application and runs the event loop on the calling thread.
    // A second instance hands over and ends the process with status 0; a
    // first one ends the process when the loop is asked to exit. Returns only
    // an error (loop or service failure, failed setup); threads the setup
    // started may still run then, so the caller ends the process with
    // _exit, not exit.
    virtual Error run(ShellConfig config) = 0;
};

}  // namespace velna::shell
