/*
 * Checks that clip_utf8 cuts a string to at most max bytes without splitting a multi-byte UTF-8
 * character. When the cut would fall inside a character, the whole character is dropped.
 */
#include "shell/text.h"

#include <string>

#include <gtest/gtest.h>

namespace velna {
namespace {

TEST(ClipUtf8, KeepsWholeCharactersWithinTheLimit) {
    struct Case {
        std::string text;
        std::size_t max;
        std::string expected;
    };
    const std::string e_acute = "\xC3\xA9";              // é, 2 bytes
    const std::string euro = "\xE2\x82\xAC";             // €, 3 bytes
    const std::string emoji = "\xF0\x9F\x92\xAC";        // 💬, 4 bytes
    // Example: two euro signs are 6 bytes, and a limit of 5 falls inside the second one, so only
    // the first 3 bytes remain.
    const Case cases[] = {
        {"Tâche", 100, "Tâche"},
        {"abcdef", 3, "abc"},
        {"abcdef", 0, ""},
        {"ab" + e_acute, 3, "ab"},          // the cut falls inside é
        {"ab" + e_acute, 4, "ab" + e_acute},
        {euro + euro, 5, euro},
        {"a" + emoji + "b", 4, "a"},
        {"a" + emoji + "b", 5, "a" + emoji},
        {std::string(10, 'x'), 10, std::string(10, 'x')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::clip_utf8(c.text, c.max), c.expected) << c.text << " / " << c.max;
    }
}

}  // namespace
}  // namespace velna
