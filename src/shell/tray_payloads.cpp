/*
 * Turns the tray's image, tooltip, menu entries and launcher count into the plain structures that
 * the session-bus adaptors send, so none of it needs a bus. Each function is pure and stands
 * alone. sni_pixmap reorders pixel bytes. dbusmenu_item escapes the label through dbusmenu_label
 * and encodes any icon as PNG. The launcher functions derive an app URI and an object path from
 * the application identifier.
 */
#include "shell/tray_payloads.h"

namespace velna::shell::tray_protocol {

// For pid 4120 and n 1 this gives "org.kde.StatusNotifierItem-4120-1".
std::string sni_bus_name(uint32_t pid, uint32_t n) {
    return std::string(SNI_INTERFACE) + "-" + std::to_string(pid) + "-" + std::to_string(n);
}

SniPixmap sni_pixmap(const Image& image) {
    SniPixmap pixmap;
    pixmap.width = static_cast<int32_t>(image.width);
    pixmap.height = static_cast<int32_t>(image.height);
    // The output is as long as the input. The loop stops at the last whole pixel, so any trailing
    // partial pixel stays zero from the resize.
    pixmap.argb.resize(image.rgba.size());
    for (std::size_t at = 0; at + 3 < image.rgba.size(); at += 4) {
        // Each pixel is rotated one byte to the right: RGBA bytes 10, 20, 30, 255 become 255, 10,
        // 20, 30 in ARGB order.
        pixmap.argb[at] = image.rgba[at + 3];
        pixmap.argb[at + 1] = image.rgba[at];
        pixmap.argb[at + 2] = image.rgba[at + 1];
        pixmap.argb[at + 3] = image.rgba[at + 2];
    }
    return pixmap;
}

SniToolTip sni_tooltip(const std::string& tooltip) { return SniToolTip{"", {}, tooltip, ""}; }

std::string dbusmenu_label(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        // Doubling turns "a_b" into "a__b", so dbusmenu shows the underscore instead of taking the
        // next character as an access key.
        if (c == '_') out += '_';
    }
    return out;
}

DbusmenuItem dbusmenu_item(const TrayMenuEntry& entry) {
    DbusmenuItem item;
    if (entry.kind == TrayMenuEntry::Kind::Separator) {
        item.type = "separator";
        return item;
    }
    item.type = "standard";
    item.label = dbusmenu_label(entry.label);
    item.enabled = entry.enabled;
    if (entry.icon) {
        // If PNG encoding fails, the item has no icon and icon_png stays empty; the entry itself
        // is still built.
        if (auto png = encode_png(*entry.icon)) item.icon_png = std::move(*png);
    }
    return item;
}

LauncherUpdate launcher_update(const std::string& identifier, uint32_t count) {
    return LauncherUpdate{"application://" + identifier + ".desktop", int64_t{count}, count > 0};
}

std::string launcher_object_path(const std::string& identifier) {
    // Object path elements allow only ASCII letters, digits and "_".
    std::string path = "/com/canonical/unity/launcherentry/";
    for (char c : identifier) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // Every other character, dots and non-ASCII bytes included, becomes "_", so "x.y" gives
        // ".../launcherentry/x_y". Different identifiers can therefore share one path.
        path += plain ? c : '_';
    }
    return path;
}

}  // namespace velna::shell::tray_protocol
