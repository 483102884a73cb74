// The events between the chat pages and the program, and the readers of
// their payloads.
//
// Payloads arrive as JSON text and are read by one of three rules:
// - ignored: the text is never parsed (quit, notify, popup empty, open
//   conversation, shake, force and check update);
// - lenient: members are looked up by name, a missing or mistyped member
//   takes its default or makes the handler do nothing, other members and a
//   non-object value are as if absent;
// - strict: the tray update, which is taken whole or not at all.
// No reader throws; an unusable payload is simply reported as absent.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tray/tray_data.h"

namespace velna {

// Events the pages emit, in the order their listeners are registered.
inline constexpr char EVENT_QUIT_APP[] = "velna://quit-app";
inline constexpr char EVENT_UPDATE_TRAY[] = "velna://update-tray";
inline constexpr char EVENT_SET_START_MINIMIZED[] = "velna://set-start-minimized";
inline constexpr char EVENT_SET_CLOSE_TO_TRAY[] = "velna://set-close-to-tray";
inline constexpr char EVENT_SET_AUTOSTART[] = "velna://set-autostart";
inline constexpr char EVENT_NOTIFY[] = "velna://notify";
inline constexpr char EVENT_NOTIF_RESIZE[] = "velna://notif-resize";
inline constexpr char EVENT_NOTIF_EMPTY[] = "velna://notif-empty";
inline constexpr char EVENT_OPEN_CONVERSATION[] = "velna://open-conversation";
inline constexpr char EVENT_OPEN_TASK[] = "velna://open-task";
inline constexpr char EVENT_OPEN_ORDER[] = "velna://open-order";
inline constexpr char EVENT_SHAKE[] = "velna://shake";
inline constexpr char EVENT_FORCE_UPDATE[] = "velna://force-update";
inline constexpr char EVENT_CHECK_UPDATE[] = "velna://check-update";

inline constexpr std::array<std::string_view, 14> PAGE_EVENTS = {
    EVENT_QUIT_APP,          EVENT_UPDATE_TRAY,   EVENT_SET_START_MINIMIZED, EVENT_SET_CLOSE_TO_TRAY,
    EVENT_SET_AUTOSTART,     EVENT_NOTIFY,        EVENT_NOTIF_RESIZE,        EVENT_NOTIF_EMPTY,
    EVENT_OPEN_CONVERSATION, EVENT_OPEN_TASK,     EVENT_OPEN_ORDER,          EVENT_SHAKE,
    EVENT_FORCE_UPDATE,      EVENT_CHECK_UPDATE,
};

// Events the program emits.
inline constexpr char EVENT_UPDATE_READY[] = "velna://update-ready";
inline constexpr char EVENT_UPDATE_RESULT[] = "velna://update-result";
inline constexpr char EVENT_IDLE_AWAY[] = "velna://idle-away";
inline constexpr char EVENT_IDLE_ACTIVE[] = "velna://idle-active";
inline constexpr char EVENT_TRAY_STATUS_CHANGED[] = "tray:status-changed";
inline constexpr char EVENT_TRAY_OPEN_SETTINGS[] = "tray:open-settings";
inline constexpr char EVENT_TRAY_OPEN_PROFILE[] = "tray:open-profile";

inline constexpr std::array<std::string_view, 7> PROGRAM_EVENTS = {
    EVENT_UPDATE_READY,        EVENT_UPDATE_RESULT,      EVENT_IDLE_AWAY,         EVENT_IDLE_ACTIVE,
    EVENT_TRAY_STATUS_CHANGED, EVENT_TRAY_OPEN_SETTINGS, EVENT_TRAY_OPEN_PROFILE,
};

// The popup size a page asks for, in logical pixels, with the defaults that
// stand in for a missing or non-numeric member.
struct NotifSize {
    double width = 380;
    double height = 120;
};

// {"enabled": boolean}, lenient: false only for the JSON literal false;
// anything else (a string "false", 0, null, no member, text that is not
// JSON) counts as true.
bool read_enabled(std::string_view payload);

// {"width": number, "height": number}, lenient: any JSON number, fractional
// or negative included; defaults 380 and 120; the height is raised to 1 when
// smaller, the width is used as it is. Text that is not JSON: nullopt.
std::optional<NotifSize> read_notif_resize(std::string_view payload);

// {"taskId": n}: n must be written as a plain integer (no sign, fraction or
// exponent; 42.0 is refused) from 1 to 4294967295. Anything else: nullopt.
std::optional<uint32_t> read_task_id(std::string_view payload);

// {"reference": string}: the member's text as sent, before any check of its
// form. Not a string, or not JSON: nullopt.
std::optional<std::string> read_order_reference(std::string_view payload);

// An order reference as the order window uses it: Unicode white space trimmed
// from both ends, then the letter C or c followed by at least four ASCII
// digits and nothing else, returned with a capital C. Anything else: nullopt.
std::optional<std::string> form_order_reference(std::string_view raw);

// The strict tray update: {"unread": n, "status": s} (other members are
// ignored) or the array [n, s]. n must be written as a plain integer from 0
// to 4294967295, s must be a string. A repeated "unread" or "status", a
// missing member, a third array element or a wrong type rejects the whole
// payload.
std::optional<TrayUpdate> read_tray_update(std::string_view payload);

}  // namespace velna
