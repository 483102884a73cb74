// Page permissions: which operations a page may call, by window label and by
// the origin of the page the window shows. Pure data and a pure matcher; the
// backend asks `is_permitted` at the receipt of every page call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velna::shell {

// Where a grant applies: the application's own origin (the built-in local
// page) or the pages whose address matches a URL pattern such as
// "https://chat.example.com/*".
struct GrantOrigin {
    bool app_origin = false;
    std::string url_pattern;  // used when app_origin is false
};

struct GrantEntry {
    std::string operation;             // "event.emit", "window.setSize"...
    std::vector<std::string> windows;  // "main", "task-*"...
    GrantOrigin origin;
};

using Grants = std::vector<GrantEntry>;

// The application's own origin, where the shell serves its built-in local
// page. Addresses on it match the entries whose origin is `app_origin`.
inline constexpr std::string_view APP_ORIGIN = "velna-app://localhost";
// The path of the built-in local page on that origin.
inline constexpr std::string_view LOCAL_PAGE_PATH = "/index.html";

// A label pattern is a label, or a prefix followed by "*".
bool label_matches(std::string_view pattern, std::string_view label);

// Matches an absolute page address against "scheme://host[:port]/*"-style
// patterns: scheme and host compared case-insensitively, the port must be the
// same (the scheme's default when absent), and the path must begin with the
// pattern's path up to its "*". Addresses with user information never match.
bool url_matches(std::string_view pattern, std::string_view url);

// Matches text against a pattern in which every "*" stands for any run of
// characters (the opener's scope: "mailto:*", "https://*"). Case-sensitive.
bool scope_matches(std::string_view pattern, std::string_view text);

// True when some entry names `operation`, matches `label`, and matches the
// page address `url` (an address on the app origin matches app-origin entries).
bool is_permitted(const Grants& grants, std::string_view operation, std::string_view label,
                  std::string_view url);

// True when some entry gives `operation` to `label`, whatever its origin
// (the origin is checked when a call arrives).
bool label_granted(const Grants& grants, std::string_view operation, std::string_view label);

// The origins ("scheme://host[:port]") to which some entry grants
// `operation`, each once: APP_ORIGIN for the app-origin entries, the origin
// of the URL pattern for the others. A pattern narrower than a whole origin
// ("https://host/path/*") gives none.
std::vector<std::string> granted_origins(const Grants& grants, std::string_view operation);

}  // namespace velna::shell
