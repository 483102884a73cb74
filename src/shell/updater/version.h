// Semantic versions (SemVer 2.0.0): parsing and precedence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velna::shell::updater {

struct SemVer {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::vector<std::string> pre_release;  // identifiers after "-", in order
    std::string build;                     // after "+"; no part in precedence
};

// The version written exactly as SemVer 2.0.0's grammar allows: three
// numbers without leading zeros, then optional "-pre.release" and "+build"
// identifiers of [0-9A-Za-z-], none empty, numeric pre-release identifiers
// without leading zeros. No "v" prefix, no white space. nullopt otherwise,
// and for a core number above 2^64 - 1.
std::optional<SemVer> parse_semver(std::string_view text);

// Negative, zero or positive as `a` has lower, equal or higher precedence
// than `b`. Build metadata is ignored; a pre-release ranks below its release.
int compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace velna::shell::updater
