// Start at logon, on the same service (and so the same XDG autostart entry,
// written whole by a rename) as the program's own preference. The program
// does not keep its preference marker in step with what a page does here.
#include "shell/gtk/gtk_app.h"
#include "shell/gtk/page_ops/page_ops.h"

namespace velna::shell::gtk {

namespace {

Result<Autostart*> service(const PageCall& call) {
    Autostart* autostart = call.app.autostart();
    if (!autostart) return call.error("no autostart service");
    return autostart;
}

PageAnswer enable(const PageCall& call) {
    auto autostart = service(call);
    if (!autostart) return autostart.error();
    if (auto done = autostart.value()->enable(); !done) return call.error(done.error().message);
    return nlohmann::json(nullptr);
}

PageAnswer disable(const PageCall& call) {
    auto autostart = service(call);
    if (!autostart) return autostart.error();
    if (auto done = autostart.value()->disable(); !done) return call.error(done.error().message);
    return nlohmann::json(nullptr);
}

PageAnswer is_enabled(const PageCall& call) {
    auto autostart = service(call);
    if (!autostart) return autostart.error();
    auto enabled = autostart.value()->is_enabled();
    if (!enabled) return call.error(enabled.error().message);
    return nlohmann::json(enabled.value());
}

constexpr PageOperation OPERATIONS[] = {
    {"autostart.enable", enable},
    {"autostart.disable", disable},
    {"autostart.isEnabled", is_enabled},
};

}  // namespace

std::span<const PageOperation> autostart_operations() { return OPERATIONS; }

}  // namespace velna::shell::gtk
