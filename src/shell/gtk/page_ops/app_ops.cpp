// Application information, and the page listeners of application events.
#include <gtk/gtk.h>

#include "shell/gtk/gtk_app.h"
#include "shell/gtk/page_ops/page_ops.h"

namespace velna::shell::gtk {

namespace {

// Each answer is the configured string, sent as a JSON string.
PageAnswer get_name(const PageCall& call) { return nlohmann::json(call.app.config().product_name); }
PageAnswer get_version(const PageCall& call) { return nlohmann::json(call.app.config().version); }
PageAnswer get_identifier(const PageCall& call) { return nlohmann::json(call.app.config().identifier); }
PageAnswer get_bundle_type(const PageCall& call) { return nlohmann::json(call.app.config().bundle_type); }

// Each version is built as "major.minor.micro", so the parts 2, 40 and 5 give "2.40.5".
PageAnswer get_shell_version(const PageCall& call) {
    auto version = [](unsigned major, unsigned minor, unsigned micro) {
        return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(micro);
    };
    // The engine's version is the library loaded now, which a system update
    // may have moved past the one this program was built against.
    return nlohmann::json{
        {"shell", call.app.config().version},
        {"webkitgtk", version(webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version())},
        {"gtk", version(gtk_get_major_version(), gtk_get_minor_version(), gtk_get_micro_version())},
    };
}

// Always true, whatever the configuration says.
PageAnswer supports_multiple_windows(const PageCall&) { return nlohmann::json(true); }

// Opens a channel recorded under "app.registerListener" with an empty event name. Its key is the
// answer, and the page passes that key to app.removeListener. When open_channel fails, its error
// is the answer.
PageAnswer register_listener(const PageCall& call) {
    ArgReader in = call.reader();
    auto key = open_channel(call, in, {"app.registerListener", {}});
    if (!key) return key.error();
    return nlohmann::json(key.value());
}

// Closes the channel using the same operation name that registerListener recorded.
PageAnswer remove_listener(const PageCall& call) { return close_channel(call, "app.registerListener"); }

// Maps each operation name the page may call to its handler.
constexpr PageOperation OPERATIONS[] = {
    {"app.getName", get_name},
    {"app.getVersion", get_version},
    {"app.getIdentifier", get_identifier},
    {"app.getBundleType", get_bundle_type},
    {"app.getShellVersion", get_shell_version},
    {"app.supportsMultipleWindows", supports_multiple_windows},
    {"app.registerListener", register_listener},
    {"app.removeListener", remove_listener},
};

}  // namespace

// Exposes the table above as a span, with no copy made.
std::span<const PageOperation> app_operations() { return OPERATIONS; }

}  // namespace velna::shell::gtk
