#include "fake_web_host.h"

namespace velna::testing {

shell::Result<void> FakeWebHost::navigate(const std::string& url) {
    navigations.push_back(url);
    current = url;
    // The page loads at once: its document commits.
    if (events.on_commit) events.on_commit(url);
    return {};
}

shell::Result<void> FakeWebHost::deliver(const std::string& message) {
    delivered.push_back(message);
    return {};
}

shell::Result<std::unique_ptr<shell::win32::WebHost>> FakeWebHostFactory::create(
    HWND parent, const shell::win32::WebHostOptions& options, shell::win32::WebHostEvents events) {
    if (fail) return shell::Error{"the engine is not installed"};
    auto host = std::make_unique<FakeWebHost>(parent, options, std::move(events));
    std::lock_guard lock(mutex_);
    hosts_.push_back(host.get());
    return std::unique_ptr<shell::win32::WebHost>(std::move(host));
}

FakeWebHost* FakeWebHostFactory::host(const std::string& label) {
    std::lock_guard lock(mutex_);
    // The latest one: a label can come back after its window was closed.
    for (auto it = hosts_.rbegin(); it != hosts_.rend(); ++it)
        if ((*it)->options.label == label) return *it;
    return nullptr;
}

}  // namespace velna::testing
