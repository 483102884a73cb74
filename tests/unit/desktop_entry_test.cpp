#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/desktop_entry.h"

namespace velna::shell {
namespace {

struct QuoteCase {
    const char* name;
    std::string argument;
    std::string quoted;
};

class ExecArgument : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(ExecArgument, IsQuotedByTheDesktopEntryRules) {
    EXPECT_EQ(quote_exec_argument(GetParam().argument), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExecArgument,
    ::testing::Values(
        QuoteCase{"PlainPathStaysBare", "/usr/bin/velna-chat", "/usr/bin/velna-chat"},
        QuoteCase{"OptionStaysBare", "--minimized", "--minimized"},
        QuoteCase{"NonAsciiStaysBare", "/home/zoé/velna", "/home/zoé/velna"},
        QuoteCase{"Space", "/opt/Velna Chat/velna-chat", R"("/opt/Velna Chat/velna-chat")"},
        QuoteCase{"Empty", "", R"("")"},
        QuoteCase{"DoubleQuote", R"(/a"b)", R"("/a\"b")"},
        QuoteCase{"SingleQuote", "/a'b", R"("/a'b")"},
        QuoteCase{"Backslash", R"(/a\b)", R"("/a\\b")"},
        QuoteCase{"DollarAndBacktick", "/a$HOME`id`", R"("/a\$HOME\`id\`")"},
        QuoteCase{"ShellOperators", "/a;b&c|d<e>f", R"("/a;b&c|d<e>f")"},
        QuoteCase{"GlobAndComment", "/a*b?c#d~e(f)", "\"/a*b?c#d~e(f)\""},
        QuoteCase{"Newline", "/a\nb", "\"/a\nb\""},
        QuoteCase{"CarriageReturn", "/a\rb", "\"/a\rb\""},
        QuoteCase{"PercentBare", "/a%U", "/a%%U"},
        QuoteCase{"PercentQuoted", "/a b%f", R"("/a b%%f")"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StringValue, EscapesBackslashAndLineBreaks) {
    EXPECT_EQ(escape_string_value("a\\b\nc\td\re"), R"(a\\b\nc\td\re)");
    EXPECT_EQ(escape_string_value("plain text é"), "plain text é");
    // Readers skip the spaces after "=": the first one must be escaped.
    EXPECT_EQ(escape_string_value(" a b "), R"(\sa b )");
}

TEST(AutostartEntry, StartsTheProgramWithItsArguments) {
    auto entry = autostart_desktop_entry("VELNA Chat", "/usr/bin/velna-chat", {"--minimized"});
    ASSERT_TRUE(entry.ok()) << entry.error().message;
    EXPECT_EQ(entry.value(),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=VELNA Chat\n"
              "Exec=/usr/bin/velna-chat --minimized\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
}

TEST(AutostartEntry, BackslashInQuotedPathIsWrittenFourTimes) {
    // Quoting doubles it, then the key file's own escaping doubles it again.
    auto entry = autostart_desktop_entry("VELNA Chat", R"(/opt/a\b c/velna)", {"--minimized"});
    ASSERT_TRUE(entry.ok());
    EXPECT_NE(entry.value().find(R"(Exec="/opt/a\\\\b c/velna" --minimized)" "\n"), std::string::npos)
        << entry.value();
}

TEST(AutostartEntry, NewlineInPathStaysOnTheExecLine) {
    auto entry = autostart_desktop_entry("VELNA Chat", "/opt/a\nb/velna", {"--minimized"});
    ASSERT_TRUE(entry.ok());
    EXPECT_NE(entry.value().find(R"(Exec="/opt/a\nb/velna" --minimized)" "\n"), std::string::npos)
        << entry.value();
}

struct RefusedCase {
    const char* name;
    std::string program;
};

class UnwritableProgram : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(UnwritableProgram, IsRefused) {
    EXPECT_FALSE(autostart_desktop_entry("VELNA Chat", GetParam().program, {"--minimized"}).ok());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnwritableProgram,
    ::testing::Values(RefusedCase{"InvalidUtf8", "/opt/\xff/velna"},
                      RefusedCase{"TruncatedUtf8", "/opt/\xc3"},
                      RefusedCase{"OverlongUtf8", "/opt/\xc0\xaf"},
                      RefusedCase{"EncodedSurrogate", "/opt/\xed\xa0\x80"},
                      RefusedCase{"ControlCharacter", std::string("/opt/a\x01" "b")},
                      RefusedCase{"NulCharacter", std::string("/opt/a\0b", 8)},
                      RefusedCase{"Delete", "/opt/a\x7f"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velna::shell
