// Which dictionaries check the spelling in the pages' text fields: the
// languages of the user's locale first, then French and English, which the
// chat is written in. Pure text handling, shared by the backends.
#pragma once

#include <string>
#include <vector>

namespace velna::shell {

// The languages asked of the spell checker, best first, from the locale's
// names as the system lists them ("fr_CA.UTF-8", "fr_CA", "fr", "C"):
// language and country tags without codeset or modifier, each once, then
// "fr_FR" and "en_US" when not already there. "C" and "POSIX" name no
// language.
std::vector<std::string> spelling_candidates(const std::vector<std::string>& locale_names);

// Of the dictionaries found, in the order asked, the first of each language:
// fr_CA then fr_FR would check French twice and offer each guess twice.
std::vector<std::string> one_per_language(const std::vector<std::string>& found);

}  // namespace velna::shell
