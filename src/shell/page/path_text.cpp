/*
 * Implements the path text operations on string views alone, with no file system calls. normalize
 * is the core: it splits on '/', drops empty and "." parts, and cancels ".." against a stack of
 * kept names. join and resolve build one string and hand it to normalize. dirname and basename
 * first trim trailing slashes through the local helper, and extname works on what basename
 * returns.
 */
#include "shell/page/path_text.h"

namespace velna::shell::path_text {

namespace {
// Stops at one character so that "/" and "///" both come out as "/" rather than empty.
std::string_view without_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}
}  // namespace

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string normalize(std::string_view path) {
    if (path.empty()) return ".";
    const bool absolute = is_absolute(path);
    const bool trailing = path.back() == '/';
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The `<=` reads the part after the last '/', even when it is empty: for "a/b/" the loop reads
    // "a", "b", then "" at start 4, and stops at start 5.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // A ".." cancels only a real name; a kept ".." is never popped, so "a/../../b" goes
            // [a], [], [..], [.., b] and gives "../b".
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!absolute) {
                parts.push_back(part);
            }
            continue;
        }
        parts.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '/';
        out += parts[i];
    }
    // Every part cancelled: "a/.." gives ".", and "a/../" gives "./".
    if (out.empty()) return absolute ? "/" : (trailing ? "./" : ".");
    // The check on "/" stops "/./" from becoming "//".
    if (trailing && out != "/") out += '/';
    return out;
}

std::string join(const std::vector<std::string>& parts) {
    std::string joined;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += part;
    }
    return joined.empty() ? "." : normalize(joined);
}

std::string resolve(std::string_view base, const std::vector<std::string>& parts) {
    std::string resolved;
    bool absolute = false;
    // Walking back stops at the first absolute part, so earlier parts and `base` are never read:
    // ("/home", {"a", "/etc", "x"}) gives "/etc/x".
    for (auto it = parts.rbegin(); it != parts.rend() && !absolute; ++it) {
        if (it->empty()) continue;
        resolved = resolved.empty() ? *it : *it + "/" + resolved;
        absolute = is_absolute(*it);
    }
    if (!absolute) resolved = resolved.empty() ? std::string(base) : std::string(base) + "/" + resolved;
    std::string out = normalize(resolved);
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

std::string dirname(std::string_view path) {
    if (path.empty()) return ".";
    path = without_trailing_slashes(path);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    std::string_view head = path.substr(0, slash);
    while (head.size() > 1 && head.back() == '/') head.remove_suffix(1);
    if (head.empty()) return "/";
    return std::string(head);
}

std::string basename(std::string_view path, std::string_view suffix) {
    path = without_trailing_slashes(path);
    if (path == "/") return "";
    const auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!suffix.empty() && name.size() > suffix.size() && name.ends_with(suffix))
        name.remove_suffix(suffix.size());
    return std::string(name);
}

std::string extname(std::string_view path) {
    const std::string name = basename(path);
    const auto dot = name.rfind('.');
    // The dot==0 test covers ".profile" and "."; ".." needs its own test because its last dot is
    // at 1.
    if (dot == std::string::npos || dot == 0 || name == "..") return "";
    return name.substr(dot);
}

}  // namespace velna::shell::path_text
