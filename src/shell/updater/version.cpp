/*
 * Parses SemVer text and orders two versions by precedence. parse_semver splits off the build
 * metadata at the first '+', then the pre-release part at the first '-' of what remains, and
 * requires exactly three core numbers. compare_precedence compares the core numbers, then the
 * pre-release identifiers in pairs. Core numbers must fit in uint64_t, while pre-release
 * identifiers stay as text, so numeric ones compare without any size limit.
 */
#include "shell/updater/version.h"

#include <algorithm>
#include <charconv>

namespace velna::shell::updater {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// '.' is excluded because identifiers are split at dots before they are checked.
bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// A numeric identifier: "0", or digits not starting with "0".
bool is_numeric_identifier(std::string_view s) {
    // "0" and "10" pass; "01" and "" do not.
    return !s.empty() && all_digits(s) && (s.size() == 1 || s[0] != '0');
}

std::optional<uint64_t> parse_core_number(std::string_view s) {
    if (!is_numeric_identifier(s)) return std::nullopt;
    uint64_t value = 0;
    // from_chars fails for values above 2^64 - 1, so "18446744073709551616" gives nullopt.
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// Splits at '.', keeping empty pieces so that they can be refused.
std::vector<std::string_view> split_dots(std::string_view s) {
    // "1..2" gives "1", "", "2", and an empty input gives one empty piece.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

bool valid_identifiers(const std::vector<std::string_view>& ids, bool numeric_rule) {
    for (auto id : ids) {
        if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char)) return false;
        // The leading-zero rule applies only to pre-release identifiers, so build metadata may
        // contain "001".
        if (numeric_rule && all_digits(id) && !is_numeric_identifier(id)) return false;
    }
    return true;
}

// Numeric identifiers have no leading zeros, so a longer one is larger and
// equal lengths compare as text; no size limit applies.
int compare_numeric(std::string_view a, std::string_view b) {
    // "9" against "10": the shorter one is smaller, giving -1.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

int compare_identifier(std::string_view a, std::string_view b) {
    const bool a_num = all_digits(a);
    const bool b_num = all_digits(b);
    if (a_num && b_num) return compare_numeric(a, b);
    if (a_num != b_num) return a_num ? -1 : 1;  // numeric ranks below alphanumeric
    // Alphanumeric identifiers compare by byte value, so "Z" ranks below "a".
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_number(uint64_t a, uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer version;
    std::string_view core = text;

    // Because the split is at the first '+', "1.0.0+a-b" has build "a-b" and no pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        std::string_view build = text.substr(plus + 1);
        if (!valid_identifiers(split_dots(build), false)) return std::nullopt;
        version.build = std::string(build);
        core = text.substr(0, plus);
    }
    // Hyphens after the first one stay inside identifiers, so "1.0.0-rc-1" has the single
    // pre-release identifier "rc-1".
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        std::string_view pre = core.substr(dash + 1);
        auto ids = split_dots(pre);
        if (!valid_identifiers(ids, true)) return std::nullopt;
        for (auto id : ids) version.pre_release.emplace_back(id);
        core = core.substr(0, dash);
    }

    auto numbers = split_dots(core);
    if (numbers.size() != 3) return std::nullopt;
    auto major = parse_core_number(numbers[0]);
    auto minor = parse_core_number(numbers[1]);
    auto patch = parse_core_number(numbers[2]);
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

int compare_precedence(const SemVer& a, const SemVer& b) {
    if (int c = compare_number(a.major, b.major)) return c;
    if (int c = compare_number(a.minor, b.minor)) return c;
    if (int c = compare_number(a.patch, b.patch)) return c;

    const auto& pa = a.pre_release;
    const auto& pb = b.pre_release;
    // A release outranks its pre-releases: 1.0.0 is higher than 1.0.0-rc.1.
    if (pa.empty() || pb.empty()) {
        if (pa.empty() && pb.empty()) return 0;
        return pa.empty() ? 1 : -1;
    }
    const std::size_t n = std::min(pa.size(), pb.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (int c = compare_identifier(pa[i], pb[i])) return c;
    }
    // When all shared identifiers are equal, the longer list ranks higher: 1.0.0-alpha is lower
    // than 1.0.0-alpha.1.
    return compare_number(pa.size(), pb.size());
}

}  // namespace velna::shell::updater
