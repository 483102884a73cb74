/*
 * Validates tray options before use: the id, the main image's shape, and for each non-separator
 * menu entry an id unique within the menu and an optional icon. Returns only the first problem
 * found, as an Error message.
 */
#include "shell/tray.h"

#include <set>

namespace velna::shell {

Result<void> check_tray_options(const TrayOptions& options) {
    if (options.id.empty()) return Error{"the tray icon needs an id"};
    if (!is_tray_image(options.image)) return Error{"the tray image is not 32 x 32 RGBA"};
    std::set<std::string> ids;
    for (const auto& entry : options.menu) {
        // Separators carry no id, so any number may appear.
        if (entry.kind == TrayMenuEntry::Kind::Separator) continue;
        if (entry.id.empty()) return Error{"a menu item has no id"};
        // insert reports false on the second sight of an id.
        if (!ids.insert(entry.id).second) return Error{"the menu item id \"" + entry.id + "\" is repeated"};
        if (entry.icon && !is_tray_image(*entry.icon))
            return Error{"the icon of menu item \"" + entry.id + "\" is not 32 x 32 RGBA"};
    }
    return {};
}

}  // namespace velna::shell
