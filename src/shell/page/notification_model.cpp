/*
 * Turns a page's notification into the arguments of a freedesktop Notify call. Importance names
 * map to and from the enum by their position in one table, and urgency and category come from the
 * channel. The server's capabilities decide whether the body is escaped as markup and whether
 * actions are sent at all.
 */
#include "shell/page/notification_model.h"

#include <algorithm>
#include <array>

namespace velna::shell::notify {

namespace {
// Ordered as the enumerators of Importance, so an index converts to the enum by a cast and back.
constexpr std::array<std::string_view, 5> IMPORTANCE_NAMES = {"none", "min", "low", "default", "high"};
}

// Exact, case-sensitive match: "low" gives Importance::Low, while "Low" or "" gives nullopt.
std::optional<Importance> importance_from_name(std::string_view name) {
    for (std::size_t i = 0; i < IMPORTANCE_NAMES.size(); ++i)
        if (IMPORTANCE_NAMES[i] == name) return static_cast<Importance>(i);
    return std::nullopt;
}

std::string_view importance_name(Importance importance) {
    return IMPORTANCE_NAMES[static_cast<std::size_t>(importance)];
}

uint8_t urgency_for(Importance importance) {
    switch (importance) {
        case Importance::None:
        case Importance::Min:
        case Importance::Low:
            return 0;
        case Importance::Default:
            return 1;
        case Importance::High:
            return 2;
    }
    // Reached only for a value outside the five enumerators, which is treated as normal urgency.
    return 1;
}

bool is_category(std::string_view text) {
    // Refuses empty text, more than 64 bytes, and a leading or trailing dot; the loop also refuses
    // two dots in a row. "im.received" passes, "im..x" and "Im" fail.
    if (text.empty() || text.size() > 64 || text.front() == '.' || text.back() == '.') return false;
    char previous = 0;
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!ok || (c == '.' && previous == '.')) return false;
        previous = c;
    }
    return true;
}

Capabilities read_capabilities(const std::vector<std::string>& names) {
    Capabilities caps;
    // Names this model does not use are ignored, and a name listed twice sets the same flag.
    for (const auto& name : names) {
        if (name == "body") caps.body = true;
        if (name == "body-markup") caps.body_markup = true;
        if (name == "actions") caps.actions = true;
    }
    return caps;
}

std::string escape_markup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

NotifyRequest build_request(const NotificationContent& content, const Capabilities& caps,
                            const std::optional<Channel>& channel, std::string_view desktop_entry) {
    NotifyRequest request;
    request.summary = content.title;
    request.body = caps.body_markup ? escape_markup(content.body) : content.body;
    request.icon = content.icon;
    request.desktop_entry = std::string(desktop_entry);
    if (caps.actions) {
        // The default action has no button of its own on most servers; its
        // label is what a server that does show it would show.
        request.actions = {std::string(DEFAULT_ACTION), "Ouvrir"};
        for (const auto& action : content.actions) {
            // A page action keyed "default" is skipped, since that key is already sent first with
            // the fixed label.
            if (action.id == DEFAULT_ACTION) continue;
            request.actions.push_back(action.id);
            request.actions.push_back(action.title);
        }
    }
    if (channel) {
        request.urgency = urgency_for(channel->importance);
        request.category = channel->category;
    }
    return request;
}

}  // namespace velna::shell::notify
