/*
 * Checks command_line_answer, which takes the whole argument list with the program path first. It
 * returns no text when the program should simply run, or the text to print for a version or help
 * request. kind_of sorts that text into one of three answers, so the table test can check which
 * answer came back without fixing its wording. The two later tests pin the exact version line and
 * the layout of the help text.
 */
#include "core/command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velna {
namespace {

enum class Answer { run, version, help };

// No text means run. Text starting with the usage prefix counts as help, and any other text as
// version, so a wrong version string passes here and is caught only by the exact-match test below.
Answer kind_of(const std::optional<std::string>& answer) {
    if (!answer) return Answer::run;
    if (answer->starts_with("Utilisation : ")) return Answer::help;
    return Answer::version;
}

TEST(CommandLine, OnlyAWholeVersionOrHelpArgumentIsAnsweredAndTheFirstDecides) {
    struct Case {
        std::vector<std::string> args;
        Answer expected;
    };
    // The first entry of each row is the program path and is never matched. Matching is exact and
    // case-sensitive, so "--Version", "--version=1", "-h" and " --help" all run. When both flags
    // appear, the earlier one wins: "--help" before "--version" gives help.
    const Case cases[] = {
        {{"velna-chat"}, Answer::run},
        {{}, Answer::run},
        {{"velna-chat", "--minimized"}, Answer::run},
        {{"velna-chat", "--version"}, Answer::version},
        {{"velna-chat", "--help"}, Answer::help},
        {{"velna-chat", "--minimized", "--version"}, Answer::version},
        {{"velna-chat", "--version", "--help"}, Answer::version},
        {{"velna-chat", "--help", "--version"}, Answer::help},
        {{"velna-chat", "--Version"}, Answer::run},
        {{"velna-chat", "--version=1"}, Answer::run},
        {{"velna-chat", "-h"}, Answer::run},
        {{"velna-chat", " --help"}, Answer::run},
        // The program path is never an argument, whatever it is called.
        {{"--version"}, Answer::run},
    };
    for (const auto& c : cases) {
        std::string line;
        // Brackets each argument so a failing case shows empty or space-padded arguments, e.g.
        // "[velna-chat][ --help]".
        for (const auto& a : c.args) line += "[" + a + "]";
        EXPECT_EQ(kind_of(command_line_answer(c.args)), c.expected) << line;
    }
}

TEST(CommandLine, VersionIsTheProductAndItsVersionOnOneLine) {
    EXPECT_EQ(command_line_answer({"/usr/bin/velna-chat", "--version"}), "VELNA Chat 1.0.11\n");
}

TEST(CommandLine, HelpNamesTheProgramAsTypedAndEveryArgument) {
    // The usage line must show only the last component of the program path, not its directories.
    const auto help = command_line_answer({"/home/anne/.local/bin/velna-chat", "--help"});
    ASSERT_TRUE(help);
    EXPECT_TRUE(help->starts_with("Utilisation : velna-chat [--minimized | --version | --help]\n")) << *help;
    for (const char* arg : {"  --minimized ", "  --version ", "  --help "})
        EXPECT_NE(help->find(arg), std::string::npos) << arg;
    EXPECT_TRUE(help->ends_with("\n"));
    EXPECT_EQ(help->find('\t'), std::string::npos);
}

}  // namespace
}  // namespace velna
