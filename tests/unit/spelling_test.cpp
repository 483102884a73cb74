/*
 * Tests how dictionary language tags are chosen. spelling_candidates turns locale names into tags
 * by dropping any encoding (".UTF-8") and modifier ("@euro"), skipping the C and POSIX locales and
 * anything that is not a language tag, and keeping each tag once. It then appends fr_FR and en_US
 * unless they are already present. one_per_language then keeps the first dictionary found for each
 * language.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/spelling.h"

namespace velna::shell {
namespace {

using Tags = std::vector<std::string>;

struct CandidateCase {
    Tags locale_names;
    Tags candidates;
};

class SpellingCandidates : public ::testing::TestWithParam<CandidateCase> {};

// Example: "fr_FR.UTF-8" and "fr_FR" both reduce to fr_FR, which is kept once, and the appended
// fr_FR is then skipped.
TEST_P(SpellingCandidates, LocaleFirstThenFrenchAndEnglishEachOnce) {
    EXPECT_EQ(spelling_candidates(GetParam().locale_names), GetParam().candidates);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpellingCandidates,
    ::testing::Values(
        // The C locale names no language: French and English alone.
        CandidateCase{{"C.UTF-8", "C"}, {"fr_FR", "en_US"}}, CandidateCase{{}, {"fr_FR", "en_US"}},
        CandidateCase{{"POSIX"}, {"fr_FR", "en_US"}},
        CandidateCase{{"fr_FR.UTF-8", "fr_FR", "fr.UTF-8", "fr", "C"}, {"fr_FR", "fr", "en_US"}},
        CandidateCase{{"de_DE.UTF-8@euro", "de_DE@euro", "de_DE", "de", "C"}, {"de_DE", "de", "fr_FR", "en_US"}},
        CandidateCase{{"en_GB.UTF-8", "en_GB", "en", "C"}, {"en_GB", "en", "fr_FR", "en_US"}},
        CandidateCase{{"pt_BR", "es_419"}, {"pt_BR", "es_419", "fr_FR", "en_US"}},
        // Names that are no language tag are left out.
        CandidateCase{{"", "x", "../../etc", "fr_FR/../x", "abcd_EF", "fr_"}, {"fr_FR", "en_US"}}));

TEST(SpellingLanguages, TheFirstDictionaryFoundOfEachLanguageIsKept) {
    // fr_CA comes first, so the later fr and fr_FR are dropped as the same language.
    EXPECT_EQ(one_per_language({"fr_CA", "fr", "fr_FR", "en_US"}), (Tags{"fr_CA", "en_US"}));
    EXPECT_EQ(one_per_language({"de_DE", "fr_FR", "en_GB", "en_US"}), (Tags{"de_DE", "fr_FR", "en_GB"}));
    EXPECT_EQ(one_per_language({}), Tags{});
}

}  // namespace
}  // namespace velna::shell
