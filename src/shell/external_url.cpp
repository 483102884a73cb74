/*
 * Rewrites an address chosen by a page into a plain form before it goes to a desktop handler.
 * external_url rejects control characters and a leading space, then splits the scheme at the first
 * colon and lowers its case. It then hands the rest to web_url, to mail_url, or to encoding for
 * tel; any other scheme is rejected. encoded copies existing percent escapes as they are, so its
 * output passes through it again unchanged. percent_decoded is used only to compare mail field
 * names.
 */
#include "shell/external_url.h"

#include <array>
#include <cstdint>

namespace velna::shell {

namespace {

// These names are compared with a field's name after it has been percent-decoded and lowered.
constexpr std::array<std::string_view, 5> MAILTO_FIELDS = {"to", "cc", "bcc", "subject", "body"};

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Lowers ASCII letters only, whatever the process locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

// The caller must have passed is_hex first. For example, 'B' is lowered to 'b' and gives 11.
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    return lower(c) - 'a' + 10;
}

// RFC 3986's unreserved and sub-delimiter characters, and ":" and "@": what
// a path, a query or a fragment may hold as it is, besides "/" and "?".
bool is_plain(char c) {
    // Neither '#' nor '%' is in this set. A '#' inside a part is therefore encoded, and '%' is
    // handled separately by encoded.
    static constexpr std::string_view others = "-._~!$&'()*+,;=:@/?";
    return is_alpha(c) || is_digit(c) || others.find(c) != std::string_view::npos;
}

// Writes `part` with every byte that may not stand as it is percent-encoded.
std::string encoded(std::string_view part) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < part.size(); ++i) {
        const char c = part[i];
        // A valid escape such as "%2F" is copied unchanged. A bare "%zz" is not valid, so it
        // becomes "%25zz".
        if (c == '%' && i + 2 < part.size() && is_hex(part[i + 1]) && is_hex(part[i + 2])) {
            out.append(part.substr(i, 3));
            i += 2;
            continue;
        }
        if (is_plain(c)) {
            out += c;
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        out += '%';
        // The high nibble is written first, then the low one. A space (0x20) becomes "%20", and
        // the byte 0xC3 becomes "%C3".
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
    return out;
}

std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool has_control(std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Spaces pass here: only a leading space is rejected, by external_url, and later ones are
        // encoded. Bytes from 0x80 upward are not treated as control characters.
        if (byte <= 0x20 && c != ' ') return true;
        if (byte == 0x7F) return true;
    }
    return false;
}

// A host name or an IPv4 address: letters, digits, "-" and "."; or an IPv6
// address in brackets. Anything else (user information, an encoded byte,
// a non-ASCII name) is refused rather than guessed at.
bool is_host(std::string_view host) {
    if (host.empty()) return false;
    if (host.front() == '[') {
        // There must be at least one character inside the brackets, as in "[::1]".
        if (host.size() < 3 || host.back() != ']') return false;
        for (char c : host.substr(1, host.size() - 2))
            if (!is_hex(c) && c != ':' && c != '.') return false;
        return true;
    }
    for (char c : host)
        if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '.') return false;
    return true;
}

Result<std::string> web_url(std::string_view scheme, std::string_view rest) {
    // "http:example.com" is rejected, because it has no "//".
    if (rest.substr(0, 2) != "//") return Error{"a web address needs \"//\" and a host"};
    rest.remove_prefix(2);
    // The authority ends at the first '/', '?', '#' or backslash. A backslash right after the host
    // is rejected; one later in the tail is encoded as "%5C".
    const std::size_t authority_end = rest.find_first_of("/?#\\");
    const std::string_view authority = rest.substr(0, authority_end);
    std::string_view tail = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
    if (!tail.empty() && tail.front() == '\\') return Error{"a backslash after the host"};
    if (authority.find('@') != std::string_view::npos) return Error{"a user name in a web address"};

    std::string_view host = authority;
    std::string_view port;
    const std::size_t colon = authority.rfind(':');
    const std::size_t bracket = authority.rfind(']');
    // The last colon is a port separator only when it follows every ']'. So "[::1]" has no port,
    // while "[::1]:8080" has the port "8080". An empty port, as in "host:", is rejected.
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        // At most five digits keeps the number at 99999 or below before the range check. The port
        // text, leading zeros included, is written back as given.
        if (port.empty() || port.size() > 5) return Error{"the port is not a number"};
        uint32_t number = 0;
        for (char c : port) {
            if (!is_digit(c)) return Error{"the port is not a number"};
            number = number * 10 + static_cast<uint32_t>(c - '0');
        }
        if (number > 65535) return Error{"the port is out of range"};
    }
    if (!is_host(host)) return Error{"the host is not a plain host name or address"};

    std::string out = std::string(scheme) + "://" + lowered(host);
    if (!port.empty()) out += ":" + std::string(port);
    if (tail.empty() || tail.front() != '/') out += '/';
    // The first "#" starts the fragment; any later one is a character of it.
    const std::size_t hash = tail.find('#');
    out += encoded(tail.substr(0, hash));
    // A later '#' is encoded as "%23", so the result parses the same way again.
    if (hash != std::string_view::npos) out += "#" + encoded(tail.substr(hash + 1));
    return out;
}

bool is_kept_mail_field(std::string_view field) {
    const std::size_t equals = field.find('=');
    if (equals == std::string_view::npos) return false;
    // "SUBJECT=x" and "%53ubject=x" are both kept. A field without '=' is dropped.
    const std::string name = lowered(percent_decoded(field.substr(0, equals)));
    for (auto kept : MAILTO_FIELDS)
        if (name == kept) return true;
    return false;
}

std::string mail_url(std::string_view rest) {
    // A mail address has no fragment: a "#" belongs to the text around it.
    const std::size_t question = rest.find('?');
    std::string out = "mailto:" + encoded(rest.substr(0, question));
    if (question == std::string_view::npos) return out;
    std::string_view query = rest.substr(question + 1);
    std::string kept;
    // The query is split on '&'. Kept fields keep their written case and order and are joined by a
    // single '&'. "to=a&attach=/x&Subject=Hi" becomes "to=a&Subject=Hi".
    while (true) {
        const std::size_t amp = query.find('&');
        const std::string_view field = query.substr(0, amp);
        if (is_kept_mail_field(field)) {
            if (!kept.empty()) kept += '&';
            kept += encoded(field);
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    // When every field has been dropped, no '?' is written.
    if (!kept.empty()) out += "?" + kept;
    return out;
}

}  // namespace

Result<std::string> external_url(std::string_view text) {
    if (has_control(text) || (!text.empty() && text.front() == ' ')) return Error{"a control character or space"};
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return Error{"no scheme"};
    const std::string scheme = lowered(text.substr(0, colon));
    const std::string_view rest = text.substr(colon + 1);
    if (scheme == "http" || scheme == "https") return web_url(scheme, rest);
    if (scheme == "mailto") return mail_url(rest);
    // The whole rest is encoded: "tel:+1 555" becomes "tel:+1%20555".
    if (scheme == "tel") return "tel:" + encoded(rest);
    return Error{"the scheme \"" + scheme + "\" is not handed on"};
}

}  // namespace velna::shell
