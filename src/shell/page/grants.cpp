/*
 * Decides whether a page may use an operation. A grant names an operation, window label patterns
 * and an origin pattern, and is_permitted needs the window label and the page's address to match
 * the same entry. Addresses go through an ASCII-only splitter into scheme, host, port and path.
 * Scheme and host compare without case, ports after defaults are applied, and paths exactly or by
 * a trailing-star prefix, with dot segments never matching. scope_matches is a separate general
 * glob, and granted_origins turns origin-wide grants back into origin strings.
 */
#include "shell/page/grants.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace velna::shell {
namespace {

// ASCII classes spelled out: <cctype> answers by the process locale, which
// the toolkit sets from the environment.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
// Accepts both letter cases, for the digits of IPv6 literals.
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Follows RFC 3986 scheme syntax: a letter, then letters, digits, '+', '-' or '.'.
bool is_scheme(std::string_view s) {
    if (s.empty() || !is_alpha(s.front())) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return is_alnum(c) || c == '+' || c == '-' || c == '.';
    });
}

// Host names and IPv4 addresses in plain ASCII, or a bracketed IPv6 literal.
// Anything else (percent escapes, back slashes, non-ASCII) is not a host the
// matcher vouches for, so it never matches.
bool is_host(std::string_view s) {
    if (s.empty()) return false;
    if (s.front() == '[') {
        // The brackets need at least one character between them, so "[]" fails and "[::1]" passes.
        if (s.size() < 3 || s.back() != ']') return false;
        return std::all_of(s.begin() + 1, s.end() - 1, [](char c) {
            return is_hex(c) || c == ':' || c == '.';
        });
    }
    return std::all_of(s.begin(), s.end(), [](char c) {
        return is_alnum(c) || c == '-' || c == '.';
    });
}

std::optional<uint32_t> default_port(std::string_view scheme) {
    if (equals_ignoring_case(scheme, "https") || equals_ignoring_case(scheme, "wss")) return 443;
    if (equals_ignoring_case(scheme, "http") || equals_ignoring_case(scheme, "ws")) return 80;
    return std::nullopt;
}

struct ParsedUrl {
    std::string_view scheme;
    std::string_view host;
    std::optional<uint32_t> port;  // the scheme's default when none is written
    std::string_view path;         // "/" when the address has none
};

// Splits "scheme://host[:port][/path][?query][#fragment]". Returns nullopt for
// anything else, including user information, an empty or malformed port, and
// characters a host cannot hold.
std::optional<ParsedUrl> parse_url(std::string_view url) {
    // The first "://" ends the scheme, so everything before it must be scheme characters.
    const auto sep = url.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    ParsedUrl out;
    out.scheme = url.substr(0, sep);
    if (!is_scheme(out.scheme)) return std::nullopt;

    const auto rest = url.substr(sep + 3);
    const auto authority_end = rest.find_first_of("/?#");
    const auto authority = rest.substr(0, authority_end);
    // User information is refused outright rather than stripped.
    if (authority.find('@') != std::string_view::npos) return std::nullopt;

    // The port separator is the last ':' outside an IPv6 literal's brackets.
    const auto bracket = authority.rfind(']');
    auto colon = authority.rfind(':');
    // "[::1]:8443" has its last ':' after ']' and splits there. In "[::1]" the last ':' is inside
    // the brackets, so there is no port.
    if (colon != std::string_view::npos && bracket != std::string_view::npos && colon < bracket) {
        colon = std::string_view::npos;
    }
    out.host = authority.substr(0, colon);
    if (!is_host(out.host)) return std::nullopt;
    out.port = default_port(out.scheme);
    if (colon != std::string_view::npos) {
        const auto digits = authority.substr(colon + 1);
        // Five digits at most keep the value below 100000 before the range check, so the sum
        // cannot overflow.
        if (digits.empty() || digits.size() > 5) return std::nullopt;
        uint32_t port = 0;
        for (char c : digits) {
            if (!is_digit(c)) return std::nullopt;
            port = port * 10 + static_cast<uint32_t>(c - '0');
        }
        if (port == 0 || port > 65535) return std::nullopt;
        out.port = port;
    }

    // The path stops at '?' or '#'. An address with only a query or fragment after the authority
    // gets "/".
    if (authority_end == std::string_view::npos || rest[authority_end] != '/') {
        out.path = "/";
    } else {
        const auto path = rest.substr(authority_end);
        out.path = path.substr(0, path.find_first_of("?#"));
    }
    return out;
}

// A "." or ".." segment (also percent-encoded) would let a path that starts
// with the pattern's prefix resolve outside it.
bool has_dot_segment(std::string_view path) {
    // start may equal path.size(). "/a/" yields the segments "", "a" and "", and the loop ends
    // with start at 4.
    size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const auto segment = path.substr(start, end - start);
        // For example, "/app/%2E%2e/x" holds the segment "%2E%2e", which compares without case and
        // is refused.
        if (segment == "." || segment == ".." || equals_ignoring_case(segment, "%2e") ||
            equals_ignoring_case(segment, ".%2e") || equals_ignoring_case(segment, "%2e.") ||
            equals_ignoring_case(segment, "%2e%2e")) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

bool label_matches(std::string_view pattern, std::string_view label) {
    // A trailing '*' turns the rest into a prefix, so "main*" matches "main" and "main-2". A lone
    // "*" matches every label, the empty one too.
    if (!pattern.empty() && pattern.back() == '*') {
        return label.starts_with(pattern.substr(0, pattern.size() - 1));
    }
    return pattern == label;
}

bool url_matches(std::string_view pattern, std::string_view url) {
    const auto p = parse_url(pattern);
    const auto u = parse_url(url);
    // A pattern or an address that does not parse never matches.
    if (!p || !u) return false;
    if (!equals_ignoring_case(p->scheme, u->scheme)) return false;
    if (!equals_ignoring_case(p->host, u->host)) return false;
    // Two addresses of a scheme without a default and no written port both hold nullopt and count
    // as equal.
    if (p->port != u->port) return false;
    if (has_dot_segment(u->path)) return false;
    if (!p->path.empty() && p->path.back() == '*') {
        return u->path.starts_with(p->path.substr(0, p->path.size() - 1));
    }
    return u->path == p->path;
}

bool scope_matches(std::string_view pattern, std::string_view text) {
    // Iterative glob with single-star backtracking: linear in practice and
    // never recursive, whatever the address a page hands in.
    size_t p = 0, t = 0;
    size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // Remembers the star and the text position it starts absorbing from. At first it
            // absorbs nothing.
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // On a mismatch, the last star absorbs one more character and the pattern is retried
            // from just after it. For "a*c" against "abc", the 'b' mismatch sends p to 2 and t to
            // 2, and then 'c' matches.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// True when any entry for the operation has a window pattern matching the label. The origin plays
// no part.
bool label_granted(const Grants& grants, std::string_view operation, std::string_view label) {
    for (const auto& entry : grants) {
        if (entry.operation != operation) continue;
        for (const auto& pattern : entry.windows)
            if (label_matches(pattern, label)) return true;
    }
    return false;
}

bool is_permitted(const Grants& grants, std::string_view operation, std::string_view label,
                  std::string_view url) {
    // An entry marked app_origin matches any path under the application's own origin.
    static const std::string app_origin_pattern = std::string(APP_ORIGIN) + "/*";
    for (const auto& entry : grants) {
        if (entry.operation != operation) continue;
        const bool window_ok = std::any_of(entry.windows.begin(), entry.windows.end(),
                                           [&](const std::string& w) { return label_matches(w, label); });
        if (!window_ok) continue;
        const auto& origin_pattern = entry.origin.app_origin ? app_origin_pattern : entry.origin.url_pattern;
        if (url_matches(origin_pattern, url)) return true;
    }
    return false;
}

std::vector<std::string> granted_origins(const Grants& grants, std::string_view operation) {
    std::vector<std::string> origins;
    for (const auto& entry : grants) {
        if (entry.operation != operation) continue;
        std::string origin;
        if (entry.origin.app_origin) {
            origin = std::string(APP_ORIGIN);
        } else {
            const std::string& pattern = entry.origin.url_pattern;
            const auto scheme_end = pattern.find("://");
            if (scheme_end == std::string::npos || !pattern.ends_with("/*")) continue;
            const auto path = pattern.find('/', scheme_end + 3);
            if (path != pattern.size() - 2) continue;  // a path narrower than the origin
            origin = pattern.substr(0, path);
        }
        if (std::find(origins.begin(), origins.end(), origin) == origins.end()) origins.push_back(origin);
    }
    return origins;
}

}  // namespace velna::shell
