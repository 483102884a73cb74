/*
 * Tests parse_semver against the SemVer 2.0.0 grammar and compare_precedence against its ordering
 * rules. Parsing splits a version into three numeric parts, dot-separated pre-release identifiers
 * and build text. Precedence ignores the build text.
 */
#include "shell/updater/version.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velna::shell::updater {
namespace {

TEST(SemVer, ReadsTheCoreAndTheOptionalParts) {
    // Pre-release is split at dots into identifiers. Build metadata is kept whole as text.
    auto v = parse_semver("1.0.11-rc.1+build.7");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->major, 1u);
    EXPECT_EQ(v->minor, 0u);
    EXPECT_EQ(v->patch, 11u);
    EXPECT_EQ(v->pre_release, (std::vector<std::string>{"rc", "1"}));
    EXPECT_EQ(v->build, "build.7");
}

// Each core number must fit in 64 bits: 18446744073709551615 passes and one more fails. A numeric
// pre-release identifier may be longer. Leading zeros, empty identifiers, characters outside the
// grammar, surrounding whitespace and non-ASCII digits such as the fullwidth one are all refused.
TEST(SemVer, AcceptsOnlyTheGrammarsVersions) {
    for (const char* good : {"0.0.0", "1.0.11", "10.20.30", "1.1.2-prerelease+meta", "1.0.0-alpha.beta.1",
                             "1.0.0-0A.is.legal", "1.0.0-x-y-z.--", "1.0.0+0.build.1-rc.10000aaa-kk-0.1",
                             "2.0.0+build.1848", "1.0.0-alpha0.valid", "18446744073709551615.0.0",
                             "1.0.0-99999999999999999999999999"}) {
        EXPECT_TRUE(parse_semver(good)) << good;
    }
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.1.1", "1.01.1", "1.1.01", "v1.2.3", " 1.2.3",
                            "1.2.3 ", "1.2.3-", "1.2.3+", "1.2.3-0123", "1.2.3-alpha..1", "1.2.3-alpha_beta",
                            "1.2.3+meta..x", "1.2.-3", "-1.2.3", "1.2.3-+", "+1.2.3", "1.2", "a.b.c",
                            "18446744073709551616.0.0", "1.2.3\n", "１.2.3"}) {
        EXPECT_FALSE(parse_semver(bad)) << '"' << bad << '"';
    }
}

// Returns the sign of compare_precedence for two versions. The EXPECT reports any input that fails
// to parse.
int compare(const char* a, const char* b) {
    auto va = parse_semver(a);
    auto vb = parse_semver(b);
    EXPECT_TRUE(va && vb) << a << " " << b;
    return compare_precedence(*va, *vb);
}

// The precedence examples of SemVer 2.0.0 (items 11.2 to 11.4), each list
// strictly increasing, plus the edges around them.
TEST(SemVer, PrecedenceFollowsSemVerExamples) {
    const std::vector<std::vector<const char*>> chains = {
        {"1.0.0", "2.0.0", "2.1.0", "2.1.1"},
        {"1.0.0-alpha", "1.0.0"},
        {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
         "1.0.0-rc.1", "1.0.0"},
        // Numbers compare as numbers, not text, and beyond 64 bits.
        {"1.0.9", "1.0.10", "1.0.11", "1.0.12", "1.2.0", "1.10.0", "10.0.0"},
        {"1.0.0-2", "1.0.0-10", "1.0.0-99999999999999999999", "1.0.0-100000000000000000000"},
        // A numeric identifier ranks below an alphanumeric one; ASCII order.
        {"1.0.0-999", "1.0.0-A", "1.0.0-Z", "1.0.0-a", "1.0.0-alpha"},
        {"1.0.11-rc.1", "1.0.11", "1.0.12-alpha", "1.0.12"},
    };
    // Each adjacent pair is checked in both directions, so a comparison that ranked a pair wrongly
    // one way would fail the other.
    for (const auto& chain : chains) {
        for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
            EXPECT_LT(compare(chain[i], chain[i + 1]), 0) << chain[i] << " < " << chain[i + 1];
            EXPECT_GT(compare(chain[i + 1], chain[i]), 0) << chain[i + 1] << " > " << chain[i];
        }
    }
}

// Build metadata never changes the order, but a pre-release still ranks below the plain release
// whatever the build text.
TEST(SemVer, BuildMetadataHasNoPrecedence) {
    EXPECT_EQ(compare("1.0.0+20130313144700", "1.0.0"), 0);
    EXPECT_EQ(compare("1.0.0-beta+exp.sha.5114f85", "1.0.0-beta+other"), 0);
    EXPECT_EQ(compare("1.0.11", "1.0.11"), 0);
    EXPECT_LT(compare("1.0.0-rc.1+build.9", "1.0.0+build.1"), 0);
}

}  // namespace
}  // namespace velna::shell::updater
