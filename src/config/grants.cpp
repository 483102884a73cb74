#include "config/grants.h"

#include <span>
#include <string>

#include "config/config.h"

namespace velna {
namespace {

// The main window and the popup: application information, autostart, the
// event bus, images, menus, notifications, the opener, paths, resources, the
// tray, the updater, web views, every window query and the window actions
// that do not move, resize, show or focus a window (those go through events).
constexpr std::string_view MAIN_GRANT_OPERATIONS[] = {
    // application information
    "app.getName",
    "app.getVersion",
    "app.getIdentifier",
    "app.getBundleType",
    "app.getShellVersion",
    "app.supportsMultipleWindows",
    "app.registerListener",
    "app.removeListener",
    // autostart service
    "autostart.enable",
    "autostart.disable",
    "autostart.isEnabled",
    // event bus
    "event.emit",
    "event.emitTo",
    "event.listen",
    "event.unlisten",
    // images
    "image.new",
    "image.fromBytes",
    // No image from a file path: it would let a remote page read local
    // files and then their pixels.
    "image.rgba",
    "image.size",
    // menus
    "menu.new",
    "menu.newItem",
    "menu.default",
    "menu.insert",
    "menu.append",
    "menu.prepend",
    "menu.remove",
    "menu.items",
    "menu.get",
    "menu.popup",
    "menu.text",
    "menu.setText",
    "menu.isEnabled",
    "menu.setEnabled",
    "menu.isChecked",
    "menu.setChecked",
    "menu.setIcon",
    "menu.setAccelerator",
    "menu.setAsAppMenu",
    "menu.setAsWindowMenu",
    "menu.setAsWindowsMenu",
    "menu.setAsHelpMenu",
    // notification service
    "notification.show",
    "notification.batch",
    "notification.cancel",
    "notification.cancelAll",
    "notification.pending",
    "notification.active",
    "notification.removeActive",
    "notification.createChannel",
    "notification.removeChannel",
    "notification.listChannels",
    "notification.registerActionTypes",
    "notification.registerListener",
    "notification.removeListener",
    "notification.isPermissionGranted",
    "notification.requestPermission",
    // opener service, within OPENER_SCOPE
    "opener.openUrl",
    // paths
    "path.resolveDirectory",
    "path.resolve",
    "path.normalize",
    "path.join",
    "path.dirname",
    "path.extname",
    "path.basename",
    "path.isAbsolute",
    // resources
    "resources.close",
    // tray
    "tray.new",
    "tray.getById",
    "tray.removeById",
    "tray.setIcon",
    "tray.setMenu",
    "tray.setTooltip",
    "tray.setTitle",
    "tray.setVisible",
    "tray.setIconAsTemplate",
    "tray.setShowMenuOnLeftClick",
    // No choice of the tray's temporary folder: it would let a remote page
    // pick where the shell writes files.
    // updater service
    "updater.check",
    "updater.download",
    "updater.install",
    "updater.downloadAndInstall",
    // web views
    "webview.getAll",
    "webview.position",
    "webview.size",
    "webview.toggleDevtools",
    // window, queries
    "window.title",
    "window.theme",
    "window.innerPosition",
    "window.outerPosition",
    "window.innerSize",
    "window.outerSize",
    "window.scaleFactor",
    "window.currentMonitor",
    "window.primaryMonitor",
    "window.availableMonitors",
    "window.monitorFromPoint",
    "window.cursorPosition",
    "window.getAll",
    "window.isFocused",
    "window.isVisible",
    "window.isEnabled",
    "window.isDecorated",
    "window.isResizable",
    "window.isMinimizable",
    "window.isMaximizable",
    "window.isClosable",
    "window.isMinimized",
    "window.isMaximized",
    "window.isFullscreen",
    "window.isAlwaysOnTop",
    // window, actions
    "window.close",
    "window.hide",
    "window.minimize",
    "window.maximize",
    "window.unmaximize",
    "window.toggleMaximize",
    "window.startDragging",
};

// Task and order windows may only drive their own window; without any event
// operation their pages can neither reach the program nor hear from it.
constexpr std::string_view DETAIL_GRANT_OPERATIONS[] = {
    "window.innerSize",
    "window.scaleFactor",
    "window.isMaximized",
    "window.setSize",
    "window.minimize",
    "window.maximize",
    "window.unmaximize",
    "window.toggleMaximize",
    "window.startDragging",
};

void add_grant(shell::Grants& grants, std::span<const std::string_view> operations,
               std::span<const std::string_view> windows) {
    const std::vector<std::string> window_patterns(windows.begin(), windows.end());
    const shell::GrantOrigin origins[] = {
        {.app_origin = true, .url_pattern = {}},
        {.app_origin = false, .url_pattern = std::string(PERMITTED_PAGE_PATTERN)},
    };
    for (const auto& origin : origins) {
        for (const auto operation : operations) {
            grants.push_back({std::string(operation), window_patterns, origin});
        }
    }
}

}  // namespace

shell::Grants page_grants() {
    shell::Grants grants;
    add_grant(grants, MAIN_GRANT_OPERATIONS, MAIN_GRANT_WINDOWS);
    add_grant(grants, DETAIL_GRANT_OPERATIONS, DETAIL_GRANT_WINDOWS);
    return grants;
}

}  // namespace velna
