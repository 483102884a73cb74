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

#include "shell/config.h"
#include "shell/result.h"
#include "shell/state.h"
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
    // run of the executable with the same arguments. Returns only on failure.
    virtual Result<void> restart() = 0;

    // This process's argument list, the program path included.
    virtual std::vector<std::string> args() const = 0;
    // The user's data folder (XDG data home on Linux), or nullopt when it
    // cannot be resolved. Resolved afresh on each call.
    virtual std::optional<std::string> user_data_dir() const = 0;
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
    virtual void setup(SetupHook hook) = 0;
    // Builds the application and runs the event loop on the calling thread.
    // A second instance hands over and ends the process with status 0; a
    // first one ends the process when the loop is asked to exit. Returns only
    // an error (loop or service failure, failed setup).
    virtual Error run(ShellConfig config) = 0;
};

}  // namespace velna::shell
