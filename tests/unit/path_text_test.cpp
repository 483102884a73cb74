/*
 * Tests purely textual path handling on '/'-separated strings: collapsing dot segments, joining
 * and resolving against a base, splitting off directory, base name and extension, and spotting
 * absolute paths. The tables mix in invalid UTF-8 and a multi-byte name to show that bytes pass
 * through untouched.
 */
#include "shell/page/path_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velna {
namespace {

namespace pt = shell::path_text;

// Bytes that are not UTF-8 (a lone continuation byte, a cut sequence) and a
// multi-byte name: the functions must carry them through untouched.
const std::string BAD = std::string("caf\xc3") + "\x80" + "\xff";
// CUT is EURO's first two bytes, a sequence cut short.
const std::string CUT = "\xe2\x82";
const std::string EURO = "\xe2\x82\xac";

// Empty becomes ".", and a trailing slash survives. A ".." above the root vanishes, while a
// relative path keeps its leading ".." segments. Names that merely start or end with dots are not
// dot segments.
TEST(PathText, NormalizeTable) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", "."},
        {".", "."},
        {"./", "./"},
        {"/", "/"},
        {"//", "/"},
        {"/a//b///c", "/a/b/c"},
        {"a/./b/.", "a/b"},
        {"a/b/", "a/b/"},
        {"/a/b/../c", "/a/c"},
        {"/../..", "/"},
        {"/..//a", "/a"},
        {"../a", "../a"},
        {"a/../..", ".."},
        {"a/../../b/", "../b/"},
        {"../../x/..", "../.."},
        {"a/..", "."},
        {"..a/b..", "..a/b.."},
        {"/" + EURO + "/./" + BAD + "/../" + CUT, "/" + EURO + "/" + CUT},
    };
    for (const auto& c : cases) EXPECT_EQ(pt::normalize(c.in), c.out) << "normalize(\"" << c.in << "\")";
}

// join keeps a trailing slash, and an absolute part does not restart it. resolve restarts at the
// last absolute part, drops the trailing slash and stops at the root. So "a", "/x", "..", "y"
// joins to a/y but resolves to /y.
TEST(PathText, JoinAndResolveTable) {
    struct Case {
        std::vector<std::string> parts;
        std::string joined, resolved;  // resolved from "/home/u"
    } cases[] = {
        {{}, ".", "/home/u"},
        {{"", ""}, ".", "/home/u"},
        {{"a", "", "b/"}, "a/b/", "/home/u/a/b"},
        {{"/x", "y"}, "/x/y", "/x/y"},
        {{"a", "/x", "..", "y"}, "a/y", "/y"},
        {{"..", "..", ".."}, "../../..", "/"},
        {{"docs", "../" + EURO}, EURO, "/home/u/" + EURO},
        {{BAD, "./"}, BAD + "/", "/home/u/" + BAD},
        {{"/", ""}, "/", "/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pt::join(c.parts), c.joined);
        EXPECT_EQ(pt::resolve("/home/u", c.parts), c.resolved);
    }
}

// dirname and basename ignore trailing slashes. extname starts at the base name's last dot unless
// that dot is its first character, so .profile has no extension and "a." gives ".".
TEST(PathText, NamePartsTable) {
    struct Case {
        std::string path, dir, base, ext;
    } cases[] = {
        {"", ".", "", ""},
        {"/", "/", "", ""},
        {"a", ".", "a", ""},
        {"/a", "/", "a", ""},
        {"/a/b/", "/a", "b", ""},
        {"/a//b//", "/a", "b", ""},
        {"a/b.txt", "a", "b.txt", ".txt"},
        {"a/b.tar.gz", "a", "b.tar.gz", ".gz"},
        {".profile", ".", ".profile", ""},
        {"a/.profile.bak", "a", ".profile.bak", ".bak"},
        {"a.", ".", "a.", "."},
        {"..", ".", "..", ""},
        {"/x/" + EURO + ".d\xc3\xa9", "/x", EURO + ".d\xc3\xa9", ".d\xc3\xa9"},
        {"/x/" + BAD + "." + CUT, "/x", BAD + "." + CUT, "." + CUT},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pt::dirname(c.path), c.dir) << c.path;
        EXPECT_EQ(pt::basename(c.path), c.base) << c.path;
        EXPECT_EQ(pt::extname(c.path), c.ext) << c.path;
    }
}

// The suffix need not start with a dot, and it is kept when removing it would leave nothing.
TEST(PathText, BasenameDropsASuffixOnlyWhenSomethingIsLeft) {
    EXPECT_EQ(pt::basename("/a/b.txt", ".txt"), "b");
    EXPECT_EQ(pt::basename("/a/.txt", ".txt"), ".txt");
    EXPECT_EQ(pt::basename("/a/b.txt/", "txt"), "b.");
    EXPECT_EQ(pt::basename("/a/b.txt", ".md"), "b.txt");
}

// Only a leading slash counts; "~" is not expanded.
TEST(PathText, AbsoluteMeansALeadingSlash) {
    EXPECT_TRUE(pt::is_absolute("/"));
    EXPECT_TRUE(pt::is_absolute("//x"));
    EXPECT_FALSE(pt::is_absolute(""));
    EXPECT_FALSE(pt::is_absolute("./a"));
    EXPECT_FALSE(pt::is_absolute("~/a"));
}

}  // namespace
}  // namespace velna
