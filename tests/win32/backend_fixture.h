// The Windows backend as the program meets it, for the tests: a Win32App
// with fake web hosts, its message loop running on a thread of its own (the
// test's user-interface thread), and the test talking to it from the main
// thread as the program's worker threads do.
#pragma once

#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>

#include "config/config.h"
#include "fake_web_host.h"
#include "shell/win32/dpi.h"
#include "shell/win32/ui_thread.h"
#include "shell/win32/win32_app.h"
#include "shell/win32/win32_window.h"

namespace velna::testing {

// The one user-interface thread of the test process, started on first use
// and left running: the backend allows one per process.
class UiThread {
public:
    static UiThread& get() {
        static UiThread* thread = new UiThread();
        return *thread;
    }

private:
    UiThread() {
        std::promise<void> ready;
        auto started = ready.get_future();
        thread_ = std::thread([&ready] {
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            shell::win32::enable_per_monitor_dpi();
            (void)shell::win32::start_ui_thread();
            (void)shell::win32::register_window_class();
            ready.set_value();
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0) > 0) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        });
        started.wait();
        thread_.detach();
    }
    std::thread thread_;
};

// Runs `work` on the user-interface thread, waits for it and gives back
// what it returned.
template <class F>
auto ui(F&& work) {
    using T = std::invoke_result_t<F&>;
    UiThread::get();
    if constexpr (std::is_void_v<T>) {
        shell::ignore(shell::win32::run_on_ui([&]() -> shell::Result<void> {
            work();
            return {};
        }));
    } else {
        return shell::win32::run_on_ui([&]() -> shell::Result<T> { return work(); }).value();
    }
}

// Waits, ten seconds at most, until `condition` holds.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class BackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        UiThread::get();
        auto factory = std::make_unique<FakeWebHostFactory>();
        hosts = factory.get();
        app = std::make_unique<shell::win32::Win32App>(make_shell_config(), std::vector<std::string>{"velna-chat.exe"},
                                                        std::make_shared<shell::ManagedState>(), std::move(factory));
    }
    void TearDown() override {
        // The windows go with the test, on their own thread.
        for (const auto& label : labels) {
            if (auto window = app->get_window(label)) {
                auto* w = static_cast<shell::win32::Win32Window*>(window.get());
                ui([w] {
                    if (w->hwnd()) DestroyWindow(w->hwnd());
                });
            }
        }
        // Let the registry's last references go on the loop.
        ui([] {});
        app.reset();
    }

    shell::WindowPtr make_window(shell::WindowOptions options) {
        labels.push_back(options.label);
        auto window = app->create_window(options);
        EXPECT_TRUE(window) << (window ? "" : window.error().message);
        return window ? window.value() : nullptr;
    }

    FakeWebHostFactory* hosts = nullptr;
    std::unique_ptr<shell::win32::Win32App> app;
    std::vector<std::string> labels;
};

}  // namespace velna::testing
