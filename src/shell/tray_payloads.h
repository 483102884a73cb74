// What the Linux tray speaks on the session bus, built as plain data so that
// it can be checked without a bus: the StatusNotifierItem's icon and tooltip,
// the dbusmenu items, and the launcher entry's count. The GDBus adaptors in
// shell/gtk turn these into variants field by field, in the protocols' own
// names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/png.h"
#include "shell/tray.h"

namespace velna::shell::tray_protocol {

// StatusNotifierItem (freedesktop.org's draft, KDE's interface names).
inline constexpr char SNI_INTERFACE[] = "org.kde.StatusNotifierItem";
inline constexpr char SNI_OBJECT_PATH[] = "/StatusNotifierItem";
inline constexpr char WATCHER_NAME[] = "org.kde.StatusNotifierWatcher";
inline constexpr char WATCHER_OBJECT_PATH[] = "/StatusNotifierWatcher";
inline constexpr char WATCHER_INTERFACE[] = "org.kde.StatusNotifierWatcher";
inline constexpr char SNI_CATEGORY[] = "Communications";
inline constexpr char SNI_STATUS[] = "Active";
// Where the item's menu is served (com.canonical.dbusmenu).
inline constexpr char MENU_OBJECT_PATH[] = "/MenuBar";

// The item's well-known name: "org.kde.StatusNotifierItem-PID-N".
std::string sni_bus_name(uint32_t pid, uint32_t n);

// One entry of IconPixmap, a(iiay): ARGB32 pixels in network byte order
// (alpha, red, green, blue), rows top to bottom.
struct SniPixmap {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> argb;
};
SniPixmap sni_pixmap(const Image& image);

// ToolTip, (sa(iiay)ss): icon name, icons, title, text.
struct SniToolTip {
    std::string icon_name;
    std::vector<SniPixmap> icons;
    std::string title;
    std::string text;
};
// The tooltip text as the title, which every host shows, with no icon and
// no second line.
SniToolTip sni_tooltip(const std::string& tooltip);

// The properties of one dbusmenu item.
struct DbusmenuItem {
    std::string type;   // "standard" or "separator"
    std::string label;  // with dbusmenu's mnemonic marks escaped
    bool enabled = true;
    std::vector<uint8_t> icon_png;  // "icon-data"; empty: no icon
};
DbusmenuItem dbusmenu_item(const TrayMenuEntry& entry);
// dbusmenu reads "_" as the mark of an access key; a plain underscore is
// written twice.
std::string dbusmenu_label(const std::string& text);

// An image as PNG file bytes (see shell/png.h).
using shell::encode_png;

// com.canonical.Unity.LauncherEntry, the count that docks and task managers
// show on an application's entry.
inline constexpr char LAUNCHER_INTERFACE[] = "com.canonical.Unity.LauncherEntry";
inline constexpr char LAUNCHER_SIGNAL[] = "Update";

// Update(s app_uri, a{sv} properties) with "count" (x) and "count-visible" (b).
struct LauncherUpdate {
    std::string app_uri;  // "application://IDENTIFIER.desktop"
    int64_t count = 0;
    bool count_visible = false;
};
LauncherUpdate launcher_update(const std::string& identifier, uint32_t count);
// The object path the signal is sent from; receivers go by the app URI, the
// path only has to be valid and stable.
std::string launcher_object_path(const std::string& identifier);

}  // namespace velna::shell::tray_protocol
