/*
 * Turns a page's request for a new window into, at most, a hand-off to the system's URL opener
 * when the address's scheme is in EXTERNAL_SCHEMES; the web view itself never opens a window.
 */
#include "bridge/links.h"

#include <algorithm>

namespace velna {

namespace {
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

// Takes the text before the first colon, lowercased, or "" when it is empty, starts with a
// non-letter or holds other characters: "MailTo:x@y" gives "mailto", "1a:b" gives "".
std::string url_scheme(std::string_view url) {
    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_ascii_letter(url[0])) return {};
    const auto scheme = url.substr(0, colon);
    const bool well_formed = std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return is_ascii_letter(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
    });
    if (!well_formed) return {};
    std::string lower(scheme);
    std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
    return lower;
}

shell::NewWindowDecision handle_new_window_request(shell::App& app, const std::string& url) {
    const std::string scheme = url_scheme(url);
    if (std::find(EXTERNAL_SCHEMES.begin(), EXTERNAL_SCHEMES.end(), scheme) != EXTERNAL_SCHEMES.end()) {
        // The open's result is discarded, so a failure changes nothing.
        shell::ignore(app.open_url(url));
    }
    // The answer is always Deny, whatever the scheme.
    return shell::NewWindowDecision::Deny;
}

}  // namespace velna
