/*
 * Checks the grant matcher and the program's own grant table. Three table-driven tests pin
 * label_matches, url_matches and scope_matches case by case, and each failure prints the pattern
 * and the input. The page_grants tests then check which combinations of operation, window label
 * and page address are permitted, that detail windows get exactly the nine listed window
 * operations, that each entry appears once per origin, that every operation name has one form, and
 * that every page the program opens is covered. Last, granted_origins and OPENER_SCOPE are
 * compared with fixed expectations.
 */
#include "shell/page/grants.h"

#include <algorithm>
#include <set>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/grants.h"

namespace velna {
namespace {

using shell::is_permitted;
using shell::label_matches;
using shell::scope_matches;
using shell::url_matches;

// --- The matcher --------------------------------------------------------------------

TEST(LabelMatches, ExactLabelsOrAPrefixBeforeTheStar) {
    // A pattern without a star matches only the identical label, case included; a trailing star
    // matches any label that starts with the text before it, even with an empty rest, so "task-"
    // matches "task-*" but "task" does not.
    struct Case {
        std::string_view pattern;
        std::string_view label;
        bool expected;
    };
    const Case cases[] = {
        {"main", "main", true},
        {"main", "mainx", false},
        {"main", "Main", false},
        {"main", "", false},
        {"notif", "notifx", false},
        {"notif", "notif-2", false},
        {"task-*", "task-42", true},
        {"task-*", "task-", true},
        {"task-*", "task", false},
        {"task-*", "TASK-42", false},
        {"task-*", "xtask-42", false},
        {"order-*", "order-C12345", true},
        {"*", "anything", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(label_matches(c.pattern, c.label), c.expected) << c.pattern << " / " << c.label;
    }
}

TEST(UrlMatches, SameSchemeHostAndPortWithThePathPrefix) {
    struct Case {
        std::string_view pattern;
        std::string_view url;
        bool expected;
    };
    // Host and scheme compare without regard to case, an explicit default port equals none, and a
    // port with leading zeros is read as a number, so 08443 matches 8443; anything that could hide
    // another host (user information, a backslash, a trailing dot, a percent escape) or climb out
    // of the path (.. or its escaped form) is rejected rather than normalised.
    const Case cases[] = {
        {"https://chat.example.com/*", "https://chat.example.com/vuexy/app-chat/standalone", true},
        {"https://chat.example.com/*", "https://chat.example.com", true},
        {"https://chat.example.com/*", "https://chat.example.com/?q=1#top", true},
        {"https://chat.example.com/*", "https://CHAT.Example.COM/x", true},
        {"https://chat.example.com/*", "HTTPS://chat.example.com/x", true},
        {"https://chat.example.com/*", "https://chat.example.com:443/x", true},
        // another port, scheme or host
        {"https://chat.example.com/*", "https://chat.example.com:8443/x", false},
        {"https://chat.example.com/*", "http://chat.example.com/x", false},
        {"https://chat.example.com/*", "wss://chat.example.com/x", false},
        {"https://chat.example.com/*", "https://xchat.example.com/x", false},
        {"https://chat.example.com/*", "https://chat.example.com.evil.net/x", false},
        {"https://chat.example.com/*", "https://evil.net/chat.example.com/x", false},
        {"https://chat.example.com/*", "https://chat.example.com./x", false},
        // user information never matches, whichever side the host is on
        {"https://chat.example.com/*", "https://chat.example.com@evil.net/", false},
        {"https://chat.example.com/*", "https://user@chat.example.com/", false},
        {"https://chat.example.com/*", "https://user:pw@chat.example.com/", false},
        {"https://chat.example.com/*", "https://evil.net\\@chat.example.com/", false},
        {"https://chat.example.com/*", "https://chat.example.com\\evil.net/", false},
        {"https://chat.example.com/*", "https://chat.example.com%2eevil.net/", false},
        // a pattern with a port matches only that port
        {"https://127.0.0.1:8443/*", "https://127.0.0.1:8443/a", true},
        {"https://127.0.0.1:8443/*", "https://127.0.0.1/a", false},
        {"https://127.0.0.1:8443/*", "https://127.0.0.1:443/a", false},
        {"https://127.0.0.1:8443/*", "https://127.0.0.1:84430/a", false},
        {"https://127.0.0.1:8443/*", "https://127.0.0.1:08443/a", true},
        {"https://[::1]:8443/*", "https://[::1]:8443/a", true},
        {"https://[::1]:8443/*", "https://[::2]:8443/a", false},
        // the path before the star is a prefix; without a star, the whole path
        {"https://h.example/app/*", "https://h.example/app/x", true},
        {"https://h.example/app/*", "https://h.example/app/", true},
        {"https://h.example/app/*", "https://h.example/apps", false},
        {"https://h.example/app/*", "https://h.example/", false},
        {"https://h.example/app/*", "https://h.example/app/../admin", false},
        {"https://h.example/app/*", "https://h.example/app/%2e%2e/admin", false},
        {"https://h.example/index.html", "https://h.example/index.html", true},
        {"https://h.example/index.html", "https://h.example/index.html?x=1", true},
        {"https://h.example/index.html", "https://h.example/index.htmlx", false},
        // schemes without a default port
        {"velna-app://localhost/*", "velna-app://localhost/index.html", true},
        {"velna-app://localhost/*", "velna-app://localhost:1/index.html", false},
        // malformed addresses
        {"https://chat.example.com/*", "", false},
        {"https://chat.example.com/*", "not a url", false},
        {"https://chat.example.com/*", "https://", false},
        {"https://chat.example.com/*", "https://chat.example.com:/x", false},
        {"https://chat.example.com/*", "https://chat.example.com:abc/x", false},
        {"https://chat.example.com/*", "https://chat.example.com:0/x", false},
        {"https://chat.example.com/*", "https:chat.example.com/x", false},
        {"", "https://chat.example.com/x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(url_matches(c.pattern, c.url), c.expected) << c.pattern << " / " << c.url;
    }
}

TEST(ScopeMatches, StarStandsForAnyRun) {
    struct Case {
        std::string_view pattern;
        std::string_view text;
        bool expected;
    };
    // A star matches any run, the empty one included, and the whole text must be consumed: "a*b*c"
    // accepts "abc" but not "axxcyyb", where the c comes before the last b, and "ab" rejects
    // "abc".
    const Case cases[] = {
        {"mailto:*", "mailto:someone@example.com", true},
        {"mailto:*", "mailto:", true},
        {"mailto:*", "xmailto:a", false},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "abc", true},
        {"a*b*c", "axxbyy", false},
        {"a*b*c", "axxcyyb", false},
        {"*", "", true},
        {"", "", true},
        {"", "x", false},
        {"ab", "ab", true},
        {"ab", "abc", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scope_matches(c.pattern, c.text), c.expected) << c.pattern << " / " << c.text;
    }
}

// --- The program's grants -------------------------------------------------------------

// The configured origin with a port it does not have.
std::string other_port_origin() {
    std::string origin(SERVER_ORIGIN);
    const auto colon = origin.rfind(':');
    const auto bracket = origin.rfind(']');
    const bool has_port = colon > std::string("https").size() &&
                          (bracket == std::string::npos || colon > bracket);
    if (has_port) {
        const auto port = std::stoul(origin.substr(colon + 1));
        // Any port other than 8443 becomes 8443, and 8443 becomes 8444, so the result never keeps
        // the configured port.
        return origin.substr(0, colon) + ":" + std::to_string(port == 8443 ? 8444 : 8443);
    }
    return origin + ":8443";
}

// The path is appended as given, leading slash included.
std::string server_page(std::string_view path) { return std::string(SERVER_ORIGIN) + std::string(path); }

// Kept as string views so that they can seed a set compared against the granted operation names.
constexpr std::string_view DETAIL_OPERATIONS[] = {
    "window.innerSize",  "window.scaleFactor", "window.isMaximized",     "window.setSize",       "window.minimize",
    "window.maximize",   "window.unmaximize",  "window.toggleMaximize", "window.startDragging",
};

TEST(PageGrants, DecideByOperationWindowAndOrigin) {
    const auto grants = page_grants();
    const std::string page = server_page("/vuexy/app-chat/standalone");
    const std::string task_page = task_page_url(42);
    const std::string app_page = std::string(shell::APP_ORIGIN) + "/index.html";
    struct Case {
        std::string_view operation;
        std::string_view label;
        std::string url;
        bool expected;
    };
    // The app page passes wherever the server page does, since grants exist for both origins;
    // "http" + page.substr(5) drops the first five characters, "https", to make the plain http
    // form of the page; operation names match exactly, so "event.emit " with its trailing space is
    // unknown.
    const Case cases[] = {
        // the main window and the popup reach the event bus and the services
        {"event.emit", "main", page, true},
        {"event.emit", "notif", server_page("/vuexy/app-chat/notif"), true},
        {"event.emitTo", "main", page, true},
        {"event.listen", "notif", page, true},
        {"event.unlisten", "main", page, true},
        {"opener.openUrl", "main", page, true},
        {"notification.show", "notif", page, true},
        {"updater.check", "main", page, true},
        {"autostart.enable", "main", page, true},
        {"window.innerSize", "main", page, true},
        {"window.startDragging", "notif", page, true},
        {"event.emit", "main", app_page, true},
        // but cannot place, size, show or focus their windows
        {"window.setSize", "main", page, false},
        {"window.setPosition", "main", page, false},
        {"window.show", "notif", page, false},
        {"window.setFocus", "main", page, false},
        // task and order windows only drive their own window
        {"window.setSize", "task-42", task_page, true},
        {"window.toggleMaximize", "task-42", task_page, true},
        {"window.startDragging", "order-C12345", order_page_url("C12345"), true},
        {"window.setSize", "task-42", app_page, true},
        {"event.emit", "task-42", task_page, false},
        {"event.listen", "order-C12345", order_page_url("C12345"), false},
        {"event.emit", "task-42", app_page, false},
        {"opener.openUrl", "task-42", task_page, false},
        {"window.close", "task-42", task_page, false},
        {"window.hide", "order-C1234", order_page_url("C1234"), false},
        // labels that only look like granted ones
        {"event.emit", "notifx", page, false},
        {"event.emit", "mainwindow", page, false},
        {"window.setSize", "task", page, false},
        // another origin, another port or plain http
        {"event.emit", "main", "https://evil.example/vuexy/app-chat/standalone", false},
        {"event.emit", "main", other_port_origin() + "/vuexy/app-chat/standalone", false},
        {"event.emit", "main", "http" + page.substr(5), false},
        {"window.setSize", "task-42", other_port_origin() + "/taches/fenetre/42", false},
        // unknown operations
        {"event.emit ", "main", page, false},
        {"", "main", page, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_permitted(grants, c.operation, c.label, c.url), c.expected)
            << c.operation << " / " << c.label << " / " << c.url;
    }
}

TEST(PageGrants, DetailWindowsGetExactlyTheNineWindowOperations) {
    const auto grants = page_grants();
    const std::set<std::string_view> nine(std::begin(DETAIL_OPERATIONS), std::end(DETAIL_OPERATIONS));
    std::set<std::string> granted;
    // An operation can appear in several entries, one per origin, so the task window's grants are
    // gathered into a set while the order window is checked entry by entry; the final comparison
    // shows that task windows get no operation beyond the nine and miss none of them.
    for (const auto& entry : grants) {
        if (is_permitted(grants, entry.operation, "task-1", task_page_url(1))) granted.insert(entry.operation);
        EXPECT_EQ(is_permitted(grants, entry.operation, "order-C1234", order_page_url("C1234")),
                  nine.contains(entry.operation))
            << entry.operation;
    }
    EXPECT_EQ(granted, std::set<std::string>(nine.begin(), nine.end()));
}

TEST(PageGrants, EveryEntryIsGivenOnceForEachOrigin) {
    const auto grants = page_grants();
    using Key = std::tuple<std::string, std::vector<std::string>>;
    // Entries are keyed by operation and window list: equal multisets mean each key appears as
    // often for the app origin as for the server, and a count of one per server key then makes
    // that exactly once each.
    std::multiset<Key> app, server;
    for (const auto& entry : grants) {
        if (entry.origin.app_origin) {
            app.insert({entry.operation, entry.windows});
        } else {
            EXPECT_EQ(entry.origin.url_pattern, PERMITTED_PAGE_PATTERN);
            server.insert({entry.operation, entry.windows});
        }
    }
    // Without this, two empty sides would pass the comparison.
    EXPECT_FALSE(server.empty());
    EXPECT_EQ(app, server);
    for (const auto& key : server) EXPECT_EQ(server.count(key), 1u) << std::get<0>(key);
}

// "group.action": a lower-case group, then a camelCase action.
bool is_operation_name(std::string_view name) {
    // Rejects a missing dot, an empty group and an empty action, which also makes action.front()
    // safe; the first dot splits, so "a.b.c" gives action "b.c", whose dot is not a letter, while
    // "window.setSize" passes and "event.emit " fails on its space.
    const auto dot = name.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 >= name.size()) return false;
    const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    const auto letter = [&](char c) { return lower(c) || (c >= 'A' && c <= 'Z'); };
    const auto group = name.substr(0, dot);
    const auto action = name.substr(dot + 1);
    return std::all_of(group.begin(), group.end(), lower) && lower(action.front()) &&
           std::all_of(action.begin(), action.end(), letter);
}

TEST(PageGrants, OperationsAreNamedGroupDotAction) {
    for (const auto& entry : page_grants()) EXPECT_TRUE(is_operation_name(entry.operation)) << entry.operation;
}

TEST(PageGrants, EveryWindowPageOfTheProgramIsCovered) {
    // 4294967295 is the largest 32-bit unsigned value and gives the longest task page address with
    // a decimal id.
    for (const auto& url : {std::string(MAIN_PAGE_URL), std::string(NOTIF_PAGE_URL), task_page_url(4294967295u),
                            order_page_url("C12345")}) {
        EXPECT_TRUE(url_matches(PERMITTED_PAGE_PATTERN, url)) << url;
    }
}

// The origins that may notify are the ones the grants give "notification.show".
TEST(GrantedOrigins, TheOriginOfEachWholeOriginPatternOnce) {
    // Builds an entry granted to the main window for one operation and one origin.
    const auto entry = [](std::string operation, bool app_origin, std::string pattern) {
        return shell::GrantEntry{std::move(operation), {"main"}, {app_origin, std::move(pattern)}};
    };
    const shell::Grants grants = {
        entry("notification.show", true, ""),
        entry("notification.show", false, "https://chat.example.com/*"),
        entry("notification.show", false, "https://chat.example.com/*"),
        entry("notification.show", false, "https://chat.example.com:8443/*"),
        // Narrower than an origin, or not a pattern of one: no origin.
        entry("notification.show", false, "https://other.example.com/app/*"),
        entry("notification.show", false, "https://other.example.com"),
        entry("notification.show", false, "other.example.com/*"),
        entry("event.emit", false, "https://events.example.com/*"),
    };
    // Duplicates collapse to their first appearance, the app-origin entry yields the app's own
    // origin, a port stays part of the origin, and patterns with a narrower path, without a
    // trailing star or without a scheme yield nothing; entries for other operations are ignored.
    EXPECT_EQ(shell::granted_origins(grants, "notification.show"),
              (std::vector<std::string>{"velna-app://localhost", "https://chat.example.com",
                                        "https://chat.example.com:8443"}));
    // No entry grants this operation, so no origin is returned.
    EXPECT_TRUE(shell::granted_origins(grants, "notification.cancel").empty());
}

TEST(GrantedOrigins, TheProgramLetsItsServerAndItsOwnOriginNotify) {
    // The order matters: the app origin comes before the server's.
    EXPECT_EQ(shell::granted_origins(page_grants(), "notification.show"),
              (std::vector<std::string>{std::string(shell::APP_ORIGIN), std::string(SERVER_ORIGIN)}));
}

TEST(OpenerScope, AllowsMailTelephoneAndWebAddressesOnly) {
    // An address is allowed when any scope pattern matches all of it; because scope_matches
    // anchors at both ends, a prefixed scheme such as xhttps cannot pass, and the empty address is
    // expected to match no pattern.
    const auto allowed = [](std::string_view url) {
        return std::any_of(OPENER_SCOPE.begin(), OPENER_SCOPE.end(),
                           [&](std::string_view pattern) { return scope_matches(pattern, url); });
    };
    struct Case {
        std::string_view url;
        bool expected;
    };
    const Case cases[] = {
        {"mailto:support@velna.example", true},
        {"tel:+33123456789", true},
        {"http://example.com/", true},
        {"https://example.com/a?b#c", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"velna-app://localhost/index.html", false},
        {"ftp://example.com/", false},
        {"smb://server/share", false},
        {"xhttps://example.com", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(allowed(c.url), c.expected) << c.url;
}

}  // namespace
}  // namespace velna
