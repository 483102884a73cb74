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

namespace velna::testing {

class FakeWindow final : public shell::Window {
public:
    explicit FakeWindow(shell::WindowOptions options) : options(std::move(options)) {
        visible = this->options.visible;
    }

    std::string label() const override { return options.label; }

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

    shell::Result<bool> is_visible() override { return answer<bool>(visible); }
    shell::Result<shell::PhysicalPosition> outer_position() override { return answer(position); }
    shell::Result<shell::PhysicalSize> outer_size() override { return answer(outer); }
    shell::Result<shell::PhysicalSize> inner_size() override { return answer(outer); }
    shell::Result<std::optional<shell::Monitor>> current_monitor() override { return answer(monitor); }
    shell::Result<double> scale_factor() override {
        return answer<double>(monitor ? monitor->scale_factor : 1.0);
    }
    shell::Result<std::string> url() override { return answer(options.url); }

    void on_window_event(std::function<void(shell::WindowEvent&)> h) override { handler = std::move(h); }

    // Delivers a window event as the shell would; returns whether a close
    // request was prevented.
    bool fire(shell::WindowEventKind kind) {
        shell::WindowEvent event(kind);
        if (handler) handler(event);
        return event.close_prevented();
    }

    std::vector<std::string> calls() const {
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
    std::function<void(shell::WindowEvent&)> handler;

private:
    template <class F>
    shell::Result<void> record(const std::string& what, F apply) {
        std::lock_guard lock(mutex);
        log.push_back(what);
        if (fail) return shell::Error{"window is gone"};
        apply();
        return {};
    }
    template <class T>
    shell::Result<T> answer(T value) {
        std::lock_guard lock(mutex);
        if (fail) return shell::Error{"window is gone"};
        return value;
    }

    mutable std::mutex mutex;
    std::vector<std::string> log;
};

inline shell::Result<void> FakeWindow::set_size(shell::LogicalSize s) {
    return record("resize " + std::to_string(s.width) + "x" + std::to_string(s.height), [&] {
        const double scale = monitor ? monitor->scale_factor : 1.0;
        outer = {static_cast<uint32_t>(s.width * scale), static_cast<uint32_t>(s.height * scale)};
    });
}

struct Emission {
    std::string target;  // "" for every listener
    std::string name;
    std::string payload;
};

class FakeApp final : public shell::App {
public:
    shell::ManagedState& state() override { return managed; }

    shell::WindowPtr get_window(const std::string& label) override {
        std::lock_guard lock(mutex);
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second;
    }
    std::shared_ptr<FakeWindow> fake_window(const std::string& label) {
        std::lock_guard lock(mutex);
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second;
    }

    shell::Result<shell::WindowPtr> create_window(const shell::WindowOptions& options) override {
        std::lock_guard lock(mutex);
        if (fail_create_label == options.label) return shell::Error{"cannot create " + options.label};
        if (windows.count(options.label)) return shell::Error{"label taken"};
        auto window = std::make_shared<FakeWindow>(options);
        windows[options.label] = window;
        created.push_back(options.label);
        return shell::WindowPtr(window);
    }

    shell::Result<void> listen(const std::string& name, shell::Listener listener) override {
        if (!shell::is_valid_event_name(name)) return shell::Error{"invalid event name"};
        std::lock_guard lock(mutex);
        listened.push_back(name);
        listeners.emplace(name, std::move(listener));
        return {};
    }

    shell::Result<void> emit(const std::string& name, const std::string& payload) override {
        std::lock_guard lock(mutex);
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
        return exit_loop_reachable;
    }
    [[noreturn]] void exit_now(int code) override { throw ExitNow{code}; }
    shell::Result<void> restart() override {
        std::lock_guard lock(mutex);
        ++restarts;
        return {};
    }
    std::vector<std::string> args() const override { return arguments; }
    std::optional<std::string> user_data_dir() const override { return data_dir; }

    // Calls the listeners of `name` on the calling thread, as a worker would.
    void deliver(const std::string& name, const std::string& payload) {
        std::vector<shell::Listener> targets;
        {
            std::lock_guard lock(mutex);
            auto [first, last] = listeners.equal_range(name);
            for (auto it = first; it != last; ++it) targets.push_back(it->second);
        }
        for (auto& l : targets) l(shell::Event{name, payload, 1});
    }

    struct ExitNow {
        int code;
    };

    shell::ManagedState managed;
    std::vector<std::string> arguments{"velna-chat"};
    std::optional<std::string> data_dir;
    std::string fail_create_label;
    bool exit_loop_reachable = true;

    std::map<std::string, std::shared_ptr<FakeWindow>> windows;
    std::vector<std::string> created;
    std::vector<std::string> listened;
    std::multimap<std::string, shell::Listener> listeners;
    std::vector<Emission> emitted;
    std::vector<int> exit_requests;
    int restarts = 0;
    mutable std::mutex mutex;
};

}  // namespace velna::testing
