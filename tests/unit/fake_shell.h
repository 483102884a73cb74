// A recording fake of the shell for unit tests: windows, emissions and exit
// requests are recorded in order, listeners can be invoked directly, and
// queries answer from settable fields.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/tray.h"

namespace velna::testing {

// A window whose operations are recorded into its own log and whose queries answer from the public
// fields below; a test sets those fields directly and reads calls() back to check the order of
// requests.
class FakeWindow final : public shell::Window {
public:
    // Visibility starts from the creation options, so a window created with visible set reports
    // itself visible before any show().
    explicit FakeWindow(shell::WindowOptions options) : options(std::move(options)) {
        visible = this->options.visible;
    }

    std::string label() const override { return options.label; }

    // show and hide change the visible field, so a later is_visible() reflects them; unminimize
    // and focus change no state and only leave their log entry.
    shell::Result<void> show() override { return record("show", [&] { visible = true; }); }
    shell::Result<void> hide() override { return record("hide", [&] { visible = false; }); }
    shell::Result<void> unminimize() override { return record("unminimize", [] {}); }
    shell::Result<void> set_focus() override { return record("focus", [] {}); }
    shell::Result<void> set_title(const std::string& title) override {
        return record("title " + title, [&] { options.title = title; });
    }
    shell::Result<void> set_position(shell::PhysicalPosition p) override {
        return record("move " + std::to_string(p.x) + "," + std::to_string(p.y), [&] { position = p; });
    }
    shell::Result<void> set_size(shell::LogicalSize s) override;
    shell::Result<void> set_icon(const std::optional<std::vector<uint8_t>>& rgba) override {
        return record(rgba ? "icon badge" : "icon plain", [&] { icon = rgba; });
    }
    // Like the Linux backend unless `has_overlays` is set: fails without a
    // trace, as on a taskbar without overlays.
    shell::Result<void> set_overlay_icon(const std::optional<shell::Image>& badge) override {
        if (!has_overlays) return shell::Error{"no taskbar overlays here"};
        return record(badge ? "overlay badge" : "overlay clear", [&] { overlay = badge; });
    }

    // The fields are read under the window's lock: handlers on several
    // threads may ask while another changes them.
    shell::Result<bool> is_visible() override { return answer([&] { return visible; }); }
    shell::Result<shell::PhysicalPosition> outer_position() override { return answer([&] { return position; }); }
    shell::Result<shell::PhysicalSize> outer_size() override { return answer([&] { return outer; }); }
    shell::Result<shell::PhysicalSize> inner_size() override { return answer([&] { return outer; }); }
    shell::Result<std::optional<shell::Monitor>> current_monitor() override {
        return answer([&] { return monitor; });
    }
    shell::Result<double> scale_factor() override {
        return answer([&] { return monitor ? monitor->scale_factor : 1.0; });
    }
    shell::Result<std::string> url() override { return answer([&] { return options.url; }); }

    // Only one handler is kept, and registering again replaces the previous one.
    void on_window_event(std::function<void(shell::WindowEvent&)> h) override { handler = std::move(h); }

    // Delivers a window event as the shell would; returns whether a close
    // request was prevented.
    bool fire(shell::WindowEventKind kind) {
        // The handler runs on the caller's thread without the window's lock held, so it may call
        // back into the window; with no handler the event is returned untouched.
        shell::WindowEvent event(kind);
        if (handler) handler(event);
        return event.close_prevented();
    }

    std::vector<std::string> calls() const {
        // Returns a copy taken under the lock, so a test can inspect it while other threads keep
        // recording.
        std::lock_guard lock(mutex);
        return log;
    }

    shell::WindowOptions options;
    bool visible = false;
    bool fail = false;  // every operation fails, as for a destroyed window
    shell::PhysicalPosition position{};
    shell::PhysicalSize outer{};
    std::optional<shell::Monitor> monitor;
    std::optional<std::vector<uint8_t>> icon;
    bool has_overlays = false;  // a taskbar with overlay icons (Windows)
    std::optional<shell::Image> overlay;
    // Public so that a test can check whether the code under test registered a handler.
    std::function<void(shell::WindowEvent&)> handler;

private:
    // Every mutating operation goes through here: the request is logged first, even when fail is
    // set, so a test sees attempts on a destroyed window as well as successful ones; the change is
    // applied only when the call succeeds.
    template <class F>
    shell::Result<void> record(const std::string& what, F apply) {
        std::lock_guard lock(mutex);
        log.push_back(what);
        if (fail) return shell::Error{"window is gone"};
        apply();
        return {};
    }
    // Queries are not logged; with fail set they return the error without reading, and the result
    // type follows the lambda, so a lambda returning bool gives Result<bool>.
    template <class F>
    auto answer(F read) -> shell::Result<decltype(read())> {
        std::lock_guard lock(mutex);
        if (fail) return shell::Error{"window is gone"};
        return read();
    }

    mutable std::mutex mutex;
    std::vector<std::string> log;
};

// Converts the logical size to a physical one with the monitor's scale, or 1.0 without a monitor,
// truncating toward zero: 800x600 at 1.25 gives 1000x750, and a width of 333 at 1.5 gives 499,
// from 499.5; the log keeps the logical numbers.
inline shell::Result<void> FakeWindow::set_size(shell::LogicalSize s) {
    return record("resize " + std::to_string(s.width) + "x" + std::to_string(s.height), [&] {
        const double scale = monitor ? monitor->scale_factor : 1.0;
        outer = {static_cast<uint32_t>(s.width * scale), static_cast<uint32_t>(s.height * scale)};
    });
}

// A start-at-logon service that records its calls ("enable", "disable",
// "is-enabled") in the journal it is given and keeps its registration in a
// field.
class FakeAutostart final : public shell::Autostart {
public:
    // The journal and the mutex are borrowed, not owned, so both must outlive this object; because
    // it locks the same mutex as their owner, its entries and the owner's keep one order.
    explicit FakeAutostart(std::vector<std::string>& journal, std::mutex& mutex)
        : journal_(journal), mutex_(mutex) {}

    shell::Result<void> enable() override {
        std::lock_guard lock(mutex_);
        journal_.push_back("autostart enable");
        // The journal entry is written before the failure check, so failed calls still appear in
        // it; registered changes only on success.
        if (fail) return shell::Error{"cannot register"};
        registered = true;
        return {};
    }
    shell::Result<void> disable() override {
        std::lock_guard lock(mutex_);
        journal_.push_back("autostart disable");
        if (fail) return shell::Error{"cannot unregister"};
        registered = false;
        return {};
    }
    shell::Result<bool> is_enabled() override {
        std::lock_guard lock(mutex_);
        journal_.push_back("autostart is-enabled");
        if (fail) return shell::Error{"cannot tell"};
        return registered;
    }

    // A test may preset this; is_enabled reports it as it is.
    bool registered = false;
    bool fail = false;  // every call fails

private:
    std::vector<std::string>& journal_;
    std::mutex& mutex_;
};

// A tray icon that records its requests ("image", "tooltip TEXT", "show",
// "hide", "launcher N", "remove") and keeps what it was last given. A test
// plays the desktop with click() and pick().
class FakeTray final : public shell::Tray {
public:
    // image and tooltip read from options after it has been moved in, which works because options
    // is declared, and so initialised, before them.
    explicit FakeTray(shell::TrayOptions options)
        : options(std::move(options)), image(this->options.image), tooltip(this->options.tooltip) {}

    std::string id() const override { return options.id; }
    shell::Result<void> set_image(const shell::Image& i) override {
        // An image that is not a valid tray image is rejected before record, so it leaves no log
        // entry and the during_call hook does not run.
        if (!shell::is_tray_image(i)) return shell::Error{"not a 32 x 32 image"};
        return record("image", [&] { image = i; });
    }
    shell::Result<void> set_tooltip(const std::string& t) override {
        return record("tooltip " + t, [&] { tooltip = t; });
    }
    shell::Result<void> set_visible(bool v) override {
        return record(v ? "show" : "hide", [&] { visible = v; });
    }
    shell::Result<void> set_launcher_count(uint32_t n) override {
        return record("launcher " + std::to_string(n), [&] { launcher_count = n; });
    }
    // After remove, every further request, a second remove included, is still logged but fails,
    // because record checks removed before applying.
    shell::Result<void> remove() override { return record("remove", [&] { removed = true; }); }

    // click and pick call the callbacks from the creation options directly, on the test's thread
    // and without the tray's lock; with no callback set they do nothing.
    void click(shell::TrayPointerEvent event) const {
        if (options.on_pointer) options.on_pointer(event);
    }
    void pick(const std::string& id) const {
        if (options.on_menu) options.on_menu(id);
    }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex);
        return log;
    }

    shell::TrayOptions options;
    shell::Image image;
    std::string tooltip;
    bool visible = true;
    uint32_t launcher_count = 0;
    bool removed = false;
    bool fail = false;  // every request fails
    // Runs inside every request, with its record, before it is applied: a
    // test looks there at which locks the caller holds.
    std::function<void(const std::string&)> during_call;

private:
    template <class F>
    shell::Result<void> record(const std::string& what, F apply) {
        // The hook runs before the lock is taken, so it sees the caller's locks without the tray's
        // own mutex added, and it runs even for requests that then fail.
        if (during_call) during_call(what);
        std::lock_guard lock(mutex);
        log.push_back(what);
        if (fail || removed) return shell::Error{"tray is gone"};
        apply();
        return {};
    }

    mutable std::mutex mutex;
    std::vector<std::string> log;
};

// One recorded emit or emit_to call, kept in the order the calls arrived.
struct Emission {
    std::string target;  // "" for every listener
    std::string name;
    std::string payload;
};

// An app whose services answer from public fields and record their calls; the windows and trays it
// creates are kept by label or id so that a test can reach their fakes, and the shared containers
// are guarded by one mutex.
class FakeApp final : public shell::App {
public:
    shell::ManagedState& state() override { return managed; }

    shell::WindowPtr get_window(const std::string& label) override {
        std::lock_guard lock(mutex);
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second;
    }
    // The same lookup as get_window, but it keeps the fake type, so a test can reach the fields
    // and fire() without a cast.
    std::shared_ptr<FakeWindow> fake_window(const std::string& label) {
        std::lock_guard lock(mutex);
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second;
    }

    shell::Result<shell::WindowPtr> create_window(const shell::WindowOptions& options) override {
        std::lock_guard lock(mutex);
        // The forced failure is checked before the duplicate check, so the label named in
        // fail_create_label fails with that error even when it is taken; neither failure adds to
        // created.
        if (fail_create_label == options.label) return shell::Error{"cannot create " + options.label};
        if (windows.count(options.label)) return shell::Error{"label taken"};
        auto window = std::make_shared<FakeWindow>(options);
        windows[options.label] = window;
        // created keeps the order of creation, which the map, sorted by label, does not.
        created.push_back(options.label);
        return shell::WindowPtr(window);
    }

    shell::Result<shell::TrayPtr> create_tray(shell::TrayOptions options) override {
        std::lock_guard lock(mutex);
        if (fail_create_tray) return shell::Error{"cannot create the tray icon"};
        // The options are validated before the id check, and the tray is stored under tray->id()
        // because options has already been moved into it.
        if (auto checked = shell::check_tray_options(options); !checked) return checked.error();
        if (trays.count(options.id)) return shell::Error{"tray id taken"};
        auto tray = std::make_shared<FakeTray>(std::move(options));
        trays[tray->id()] = tray;
        return shell::TrayPtr(tray);
    }
    shell::TrayPtr get_tray(const std::string& id) override { return fake_tray(id); }
    std::shared_ptr<FakeTray> fake_tray(const std::string& id) {
        std::lock_guard lock(mutex);
        auto it = trays.find(id);
        // A removed tray stays in the map, so lookups return null for it while its id stays taken,
        // and create_tray with that id fails.
        return it == trays.end() || it->second->removed ? nullptr : it->second;
    }

    shell::Result<void> listen(const std::string& name, shell::Listener listener) override {
        // The name is checked before the lock, so a rejected name is recorded in neither listened
        // nor listeners.
        if (!shell::is_valid_event_name(name)) return shell::Error{"invalid event name"};
        std::lock_guard lock(mutex);
        listened.push_back(name);
        // The multimap keeps several listeners per name in registration order, and deliver calls
        // all of them.
        listeners.emplace(name, std::move(listener));
        return {};
    }

    shell::Result<void> emit(const std::string& name, const std::string& payload) override {
        std::lock_guard lock(mutex);
        // Emissions are only recorded; listeners registered through listen run only when a test
        // calls deliver.
        emitted.push_back({"", name, payload});
        return {};
    }
    shell::Result<void> emit_to(const std::string& label, const std::string& name,
                                const std::string& payload) override {
        std::lock_guard lock(mutex);
        emitted.push_back({label, name, payload});
        return {};
    }

    bool request_exit(int code) override {
        std::lock_guard lock(mutex);
        exit_requests.push_back(code);
        // The request is recorded whatever the answer, which lets a test model an exit loop that
        // cannot be reached.
        return exit_loop_reachable;
    }
    // Throwing ExitNow keeps the noreturn promise without ending the test process; a test catches
    // it to read the code.
    [[noreturn]] void exit_now(int code) override { throw ExitNow{code}; }
    shell::Result<void> restart(const std::vector<std::string>& args) override {
        std::lock_guard lock(mutex);
        // The count and the arguments are recorded before the failure flag is checked, so a failed
        // restart still appears in both.
        ++restarts;
        restart_args.push_back(args);
        if (fail_restart) return shell::Error{"cannot start the new version"};
        return {};
    }
    // args and user_data_dir read their fields without taking the lock.
    std::vector<std::string> args() const override { return arguments; }
    std::optional<std::string> user_data_dir() const override { return data_dir; }

    shell::Result<uint64_t> user_idle_ms() override {
        std::lock_guard lock(mutex);
        // The query is journaled before the check, so a failed query still leaves its entry.
        journal.push_back("idle query");
        if (!idle_ms) return shell::Error{"no idle source"};
        return *idle_ms;
    }
    // The pointer refers to a member and so stays valid as long as the app; with has_autostart
    // false there is no service.
    shell::Autostart* autostart() override { return has_autostart ? &autostart_service : nullptr; }
    // Threads are recorded, never run: a test runs a body itself if it wants.
    shell::Result<void> start_thread(std::function<void()> body) override {
        std::lock_guard lock(mutex);
        journal.push_back("thread");
        // The entry is journaled even when thread creation fails, but the body is kept only on
        // success.
        if (fail_threads) return shell::Error{"cannot create a thread"};
        threads.push_back(std::move(body));
        return {};
    }
    shell::Result<void> open_url(const std::string& url) override {
        std::lock_guard lock(mutex);
        journal.push_back("open " + url);
        if (fail_open_url) return shell::Error{"no handler"};
        return {};
    }

    // Calls the listeners of `name` on the calling thread, as a worker would.
    void deliver(const std::string& name, const std::string& payload) {
        // The listeners are copied under the lock and called after it is released, so a listener
        // can call listen, emit or other locking methods of this app without deadlocking on the
        // non-recursive mutex; each event is built with 1 as its third field.
        std::vector<shell::Listener> targets;
        {
            std::lock_guard lock(mutex);
            auto [first, last] = listeners.equal_range(name);
            for (auto it = first; it != last; ++it) targets.push_back(it->second);
        }
        for (auto& l : targets) l(shell::Event{name, payload, 1});
    }

    // Thrown by exit_now and carrying the requested code.
    struct ExitNow {
        int code;
    };

    shell::ManagedState managed;
    // args() returns this single entry unless a test replaces it.
    std::vector<std::string> arguments{"velna-chat"};
    std::optional<std::string> data_dir;
    // A window whose label equals this string fails to be created.
    std::string fail_create_label;
    // The value request_exit returns.
    bool exit_loop_reachable = true;

    std::map<std::string, std::shared_ptr<FakeWindow>> windows;
    std::vector<std::string> created;
    std::vector<std::string> listened;
    std::multimap<std::string, shell::Listener> listeners;
    std::vector<Emission> emitted;
    std::vector<int> exit_requests;
    int restarts = 0;
    bool fail_restart = false;  // every restart fails
    std::vector<std::vector<std::string>> restart_args;
    std::map<std::string, std::shared_ptr<FakeTray>> trays;
    bool fail_create_tray = false;
    mutable std::mutex mutex;

    // Service calls and thread starts, in order ("thread", "idle query",
    // "autostart enable"...).
    std::vector<std::string> journal;
    std::optional<uint64_t> idle_ms;  // nullopt: the idle query fails
    bool fail_threads = false;
    std::vector<std::function<void()>> threads;
    bool has_autostart = true;
    bool fail_open_url = false;  // the opener finds no handler
    // Declared after journal and mutex and bound to them, so autostart calls land in the same
    // journal, under the same lock, as the app's other service calls.
    FakeAutostart autostart_service{journal, mutex};
};

}  // namespace velna::testing
