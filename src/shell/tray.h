// The notification-area (tray) icon with its menu, as the program sees it,
// and the unread count on the application's launcher entry.
//
// Contract:
// - Every member may be called from any thread. Requests (image, tooltip,
//   visibility, launcher count, remove) are queued to the user-interface
//   thread and carried out there in the order they were made, whichever
//   thread made them, even the user-interface thread itself; they never wait
//   for it, so a caller may hold a lock of its own while making them. A
//   request returns an Error when it cannot be queued, when its argument is
//   malformed (an image that is not 32 x 32 RGBA) or after remove().
// - The pointer and menu callbacks run on the user-interface thread. A menu
//   entry that is disabled, or a separator, is never reported as activated,
//   whatever the desktop sends.
// - The desktop may have no tray at all: creating the icon still succeeds
//   and the icon is simply not seen. The backend follows the desktop's tray
//   appearing, going and coming back for the life of the icon.
// - At exit the shell removes every tray icon it still holds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/result.h"
#include "shell/window.h"

namespace velna::shell {

// An image in memory: rows from top to bottom, pixels from left to right,
// four bytes each (red, green, blue, alpha; alpha 255 is opaque).
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;  // width x height x 4 bytes

    friend bool operator==(const Image&, const Image&) = default;
};

// The size of every image handed to the tray, its menu or a window icon.
inline constexpr uint32_t TRAY_IMAGE_SIZE = 32;

// True for a TRAY_IMAGE_SIZE square image with a buffer of the right length.
inline bool is_tray_image(const Image& image) {
    return image.width == TRAY_IMAGE_SIZE && image.height == TRAY_IMAGE_SIZE &&
           image.rgba.size() == std::size_t{TRAY_IMAGE_SIZE} * TRAY_IMAGE_SIZE * 4;
}

// One entry of the tray menu, top to bottom. Items have an id, a text, an
// enabled state and an optional 32 x 32 icon; separators have none of these.
struct TrayMenuEntry {
    enum class Kind { Item, Separator };
    Kind kind = Kind::Item;
    std::string id;
    std::string label;
    bool enabled = true;
    std::optional<Image> icon;

    static TrayMenuEntry item(std::string id, std::string label, bool enabled = true,
                              std::optional<Image> icon = std::nullopt) {
        return {Kind::Item, std::move(id), std::move(label), enabled, std::move(icon)};
    }
    static TrayMenuEntry separator() { return {Kind::Separator, {}, {}, false, std::nullopt}; }
};

enum class TrayPointerKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };

// A pointer event on the icon. `button` and `state` mean something only for
// clicks; position and rectangle are physical desktop pixels, zero where the
// desktop does not tell them.
struct TrayPointerEvent {
    TrayPointerKind kind = TrayPointerKind::Click;
    MouseButton button = MouseButton::Left;
    ButtonState state = ButtonState::Up;
    PhysicalPosition position;
    PhysicalPosition icon_position;
    PhysicalSize icon_size;
};

struct TrayOptions {
    std::string id;       // the icon's identity, unique among the tray icons of the process
    Image image;          // 32 x 32
    std::string tooltip;  // UTF-8
    std::vector<TrayMenuEntry> menu;
    // When on, a left click opens the menu too; the pointer callback is
    // still told of the click.
    bool menu_on_left_click = false;
    // User-interface thread.
    std::function<void(const TrayPointerEvent&)> on_pointer;
    // User-interface thread, with the activated item's id.
    std::function<void(const std::string& id)> on_menu;
};

class Tray {
public:
    virtual ~Tray() = default;

    virtual std::string id() const = 0;
    virtual Result<void> set_image(const Image& image) = 0;
    virtual Result<void> set_tooltip(const std::string& tooltip) = 0;
    virtual Result<void> set_visible(bool visible) = 0;
    // The unread count shown on the application's entry in docks and task
    // managers that show one; 0 takes it away. Independent of the icon's
    // visibility. The desktop's entry is the one of the application
    // identifier's desktop file.
    virtual Result<void> set_launcher_count(uint32_t count) = 0;
    // Takes the icon off the desktop for good (and the launcher count with
    // it); every later request fails.
    virtual Result<void> remove() = 0;
};

using TrayPtr = std::shared_ptr<Tray>;

// What every backend checks before it builds a tray icon: a 32 x 32 image,
// 32 x 32 menu icons, and items with ids that are neither empty nor repeated.
Result<void> check_tray_options(const TrayOptions& options);

}  // namespace velna::shell
