// The pure side of the pages' notification operations: channels, action
// types, and the request a notification becomes for a freedesktop.org
// notification server (org.freedesktop.Notifications) given what that
// server says it can do. No D-Bus here; the backend sends what this builds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velna::shell::notify {

// A channel's importance, as pages name it ("none" to "high").
enum class Importance { None, Min, Low, Default, High };

std::optional<Importance> importance_from_name(std::string_view name);
std::string_view importance_name(Importance importance);

// The freedesktop urgency byte: 0 low, 1 normal, 2 critical. "none", "min"
// and "low" are low, "default" normal, "high" critical.
uint8_t urgency_for(Importance importance);

struct Channel {
    std::string id;
    std::string name;
    std::string description;
    Importance importance = Importance::Default;
    // The freedesktop category hint ("im.received"...), or empty.
    std::string category;
};

struct Action {
    std::string id;
    std::string title;
};

struct ActionType {
    std::string id;
    std::vector<Action> actions;
};

// A freedesktop category: dot-separated parts of lower-case letters, digits
// and '-' ("im", "im.received", "x-velna.chat").
bool is_category(std::string_view text);

// What the server said it can do (GetCapabilities).
struct Capabilities {
    bool body = false;
    bool body_markup = false;
    bool actions = false;
};
Capabilities read_capabilities(const std::vector<std::string>& names);

// The key of the action a click on the notification's body sends.
inline constexpr std::string_view DEFAULT_ACTION = "default";

struct NotifyRequest {
    std::string summary;
    std::string body;
    std::string icon;
    // Key, label, key, label... as Notify takes them; empty when the server
    // shows no actions.
    std::vector<std::string> actions;
    uint8_t urgency = 1;
    std::string category;       // empty: no hint
    std::string desktop_entry;  // the application's desktop entry name
};

struct NotificationContent {
    std::string title;
    std::string body;
    std::string icon;  // an icon name of the desktop's theme, or empty
    std::vector<Action> actions;
};

// The request for `content` on a server with `caps`: actions only where the
// server shows them (with the default action first, so that a click on the
// body is reported); the body escaped as markup where the server reads
// markup, so that the page's text is shown as written.
NotifyRequest build_request(const NotificationContent& content, const Capabilities& caps,
                            const std::optional<Channel>& channel, std::string_view desktop_entry);

// Text with '&', '<', '>', '"' and '\'' written as markup entities.
std::string escape_markup(std::string_view text);

}  // namespace velna::shell::notify
