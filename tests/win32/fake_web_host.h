// A web host without an engine, for the backend's tests: it records what the
// window asks of it (navigations, deliveries, sizes) and lets a test play
// the page (a document committing, a page call, a title, a new window).
// Everything runs on the user-interface thread, as the seam says.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/win32/web_host.h"

namespace velna::testing {

class FakeWebHost final : public shell::win32::WebHost {
public:
    FakeWebHost(HWND parent, shell::win32::WebHostOptions options, shell::win32::WebHostEvents events)
        : parent(parent), options(std::move(options)), events(std::move(events)) {}

    shell::Result<void> navigate(const std::string& url) override;
    shell::Result<void> deliver(const std::string& message) override;
    void resize(const RECT& client) override { last_size = client; }
    std::string url() const override { return current; }

    HWND parent;
    shell::win32::WebHostOptions options;
    shell::win32::WebHostEvents events;
    std::string current;
    std::vector<std::string> navigations;
    std::vector<std::string> delivered;
    RECT last_size{};
};

// Hands out FakeWebHosts and keeps them, by window label, for the test.
class FakeWebHostFactory final : public shell::win32::WebHostFactory {
public:
    shell::Result<std::unique_ptr<shell::win32::WebHost>> create(HWND parent,
                                                                 const shell::win32::WebHostOptions& options,
                                                                 shell::win32::WebHostEvents events) override;
    // The host of the window with this label, or null.
    FakeWebHost* host(const std::string& label);

    bool fail = false;

private:
    std::mutex mutex_;
    std::vector<FakeWebHost*> hosts_;
};

}  // namespace velna::testing
