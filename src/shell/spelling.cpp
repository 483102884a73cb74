/*
 * Derives dictionary tags from locale names. language_tag strips codeset and modifier and rejects
 * anything not shaped like a language with an optional country. A local lambda drops empties and
 * repeats, keeping the first order. one_per_language later filters the dictionaries found by the
 * part before '_' or '-'.
 */
#include "shell/spelling.h"

#include <algorithm>

namespace velna::shell {

namespace {
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "fr_CA.UTF-8@euro" -> "fr_CA"; "" when what is left is not a language
// tag of two or three letters with an optional country.
std::string language_tag(const std::string& name) {
    // With neither '.' nor '@', npos keeps the whole name.
    std::string tag = name.substr(0, name.find_first_of(".@"));
    const auto underscore = tag.find('_');
    const std::string language = tag.substr(0, underscore);
    // "fr" and "ast" pass; "english" and "C" do not.
    if (language.size() < 2 || language.size() > 3 || !std::all_of(language.begin(), language.end(), is_letter))
        return {};
    if (underscore != std::string::npos) {
        const std::string country = tag.substr(underscore + 1);
        // Digits are allowed, so a region such as "es_419" passes.
        if (country.empty() || country.size() > 3 ||
            !std::all_of(country.begin(), country.end(), [](char c) { return is_letter(c) || (c >= '0' && c <= '9'); }))
            return {};
    }
    return tag;
}

// '_' and '-' are treated alike, so "fr_CA" and "fr-FR" both give "fr".
std::string language_of(const std::string& tag) { return tag.substr(0, tag.find_first_of("_-")); }
}  // namespace

std::vector<std::string> spelling_candidates(const std::vector<std::string>& locale_names) {
    std::vector<std::string> candidates;
    auto add = [&candidates](const std::string& tag) {
        if (!tag.empty() && std::find(candidates.begin(), candidates.end(), tag) == candidates.end())
            candidates.push_back(tag);
    };
    for (const auto& name : locale_names) {
        if (name == "C" || name == "POSIX") continue;
        add(language_tag(name));
    }
    // The fallbacks go after the locale's own tags and are deduplicated like them, so "fr_FR" from
    // the locale stays in its earlier place.
    add("fr_FR");
    add("en_US");
    return candidates;
}

std::vector<std::string> one_per_language(const std::vector<std::string>& found) {
    std::vector<std::string> kept;
    for (const auto& tag : found) {
        const bool seen = std::any_of(kept.begin(), kept.end(),
                                      [&tag](const std::string& k) { return language_of(k) == language_of(tag); });
        if (!seen) kept.push_back(tag);
    }
    return kept;
}

}  // namespace velna::shell
