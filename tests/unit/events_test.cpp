#include "bridge/events.h"

#include <initializer_list>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "shell/app.h"

namespace velna {
namespace {

// --- Catalogue ------------------------------------------------------------------

TEST(EventCatalogue, EveryNameIsAcceptedByTheBus) {
    for (auto name : PAGE_EVENTS) EXPECT_TRUE(shell::is_valid_event_name(name)) << name;
    for (auto name : PROGRAM_EVENTS) EXPECT_TRUE(shell::is_valid_event_name(name)) << name;
}

TEST(EventCatalogue, ProgramNeverListensToWhatItEmits) {
    const std::set<std::string_view> page(PAGE_EVENTS.begin(), PAGE_EVENTS.end());
    const std::set<std::string_view> program(PROGRAM_EVENTS.begin(), PROGRAM_EVENTS.end());
    EXPECT_EQ(page.size(), PAGE_EVENTS.size()) << "a page event is listed twice";
    EXPECT_EQ(program.size(), PROGRAM_EVENTS.size()) << "a program event is listed twice";
    for (auto name : program) EXPECT_FALSE(page.contains(name)) << name;
}

TEST(EventCatalogue, PageEventsUseTheProgramsPrefix) {
    for (auto name : PAGE_EVENTS) EXPECT_TRUE(name.starts_with("velna://")) << name;
    for (auto name : PROGRAM_EVENTS) {
        EXPECT_TRUE(name.starts_with("velna://") || name.starts_with("tray:")) << name;
    }
}

TEST(EventName, AcceptsOnlyLettersDigitsAndTheFourMarks) {
    struct Case {
        std::string_view name;
        bool valid;
    };
    const Case cases[] = {
        {"velna://quit-app", true},
        {"tray:status-changed", true},
        {"A_z-0/9:", true},
        {"", false},
        {"velna://quit app", false},
        {"velna://quit.app", false},
        {"velna://é", false},
        {"velna://quit-app\n", false},
        {std::string_view("velna\0x", 7), false},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::is_valid_event_name(c.name), c.valid) << c.name;
}

// --- "enabled" --------------------------------------------------------------------

TEST(ReadEnabled, OnlyTheLiteralFalseSwitchesOff) {
    struct Case {
        std::string_view payload;
        bool expected;
    };
    const Case cases[] = {
        {R"({"enabled": false})", false},
        {R"({"enabled":false,"other":1})", false},
        {R"({"enabled": true})", true},
        {R"({"enabled": null})", true},
        {R"({"enabled": "false"})", true},
        {R"({"enabled": 0})", true},
        {R"({"enabled": []})", true},
        {R"({"enabled": {"enabled": false}})", true},
        {R"({"Enabled": false})", true},
        {R"({})", true},
        {R"([])", true},
        {R"([false])", true},
        {R"(false)", true},
        {R"(null)", true},
        {R"("false")", true},
        {R"(not json)", true},
        {R"({"enabled": false)", true},
        {R"({"enabled": false} {})", true},
        {"", true},
    };
    for (const auto& c : cases) EXPECT_EQ(read_enabled(c.payload), c.expected) << c.payload;
}

// --- "velna://notif-resize" -----------------------------------------------------------

TEST(ReadNotifResize, TakesAnyNumberWithDefaultsAndAFloorOnTheHeight) {
    struct Case {
        std::string_view payload;
        double width;
        double height;
    };
    const Case cases[] = {
        {R"({"width": 400, "height": 200})", 400, 200},
        {R"({"width": 312.5, "height": 96.25})", 312.5, 96.25},
        {R"({"width": 1e3, "height": 2E2})", 1000, 200},
        {R"({"width": -50, "height": 0})", -50, 1},
        {R"({"height": -3})", 380, 1},
        {R"({"height": 0.5})", 380, 1},
        {R"({"height": 1})", 380, 1},
        {R"({"width": 0})", 0, 120},
        {R"({"width": "400", "height": null})", 380, 120},
        {R"({"width": true, "height": [200]})", 380, 120},
        {R"({"size": {"width": 400}})", 380, 120},
        {R"(null)", 380, 120},
        {R"({})", 380, 120},
        {R"([400, 200])", 380, 120},
        {R"("400x200")", 380, 120},
    };
    for (const auto& c : cases) {
        const auto size = read_notif_resize(c.payload);
        ASSERT_TRUE(size.has_value()) << c.payload;
        EXPECT_EQ(size->width, c.width) << c.payload;
        EXPECT_EQ(size->height, c.height) << c.payload;
    }
}

TEST(ReadNotifResize, TextThatIsNotJsonDropsTheEvent) {
    for (std::string_view payload : std::initializer_list<std::string_view>{"", "not json", "{\"width\": 400", "{\"width\": 400} 1", "{width: 400}"}) {
        EXPECT_FALSE(read_notif_resize(payload).has_value()) << payload;
    }
}

// --- "velna://open-task" ----------------------------------------------------------

TEST(ReadTaskId, AcceptsPlainIntegersFromOneToTheLargestUnsigned32) {
    struct Case {
        std::string_view payload;
        uint32_t expected;
    };
    const Case cases[] = {
        {R"({"taskId": 42})", 42},
        {R"({"taskId": 1})", 1},
        {R"({"taskId": 4294967295})", 4294967295u},
        {R"({"other": "x", "taskId": 7, "more": [1, 2]})", 7},
        {" \n{\"taskId\":9}\t", 9},
    };
    for (const auto& c : cases) EXPECT_EQ(read_task_id(c.payload), std::optional<uint32_t>(c.expected)) << c.payload;
}

TEST(ReadTaskId, RefusesEveryOtherValue) {
    for (std::string_view payload : std::initializer_list<std::string_view>{
             R"({"taskId": 0})",
             R"({"taskId": -1})",
             R"({"taskId": -0})",
             R"({"taskId": 4294967296})",
             R"({"taskId": 18446744073709551615})",
             R"({"taskId": 18446744073709551616})",
             R"({"taskId": 42.0})",
             R"({"taskId": 42.5})",
             R"({"taskId": 1e1})",
             R"({"taskId": 4.2E1})",
             R"({"taskId": "42"})",
             R"({"taskId": null})",
             R"({"taskId": true})",
             R"({"taskId": [42]})",
             R"({"taskId": {"id": 42}})",
             R"({"taskid": 42})",
             R"({})",
             R"([42])",
             R"(42)",
             R"(null)",
             R"({"taskId": 042})",
             R"({"taskId": 42)",
             "not json",
             "",
         }) {
        EXPECT_FALSE(read_task_id(payload).has_value()) << payload;
    }
}

// --- "velna://open-order" -----------------------------------------------------------

TEST(ReadOrderReference, ReturnsTheStringMemberUnchanged) {
    EXPECT_EQ(read_order_reference(R"({"reference": " c12345 "})"), std::optional<std::string>(" c12345 "));
    EXPECT_EQ(read_order_reference(R"({"reference": "", "x": 1})"), std::optional<std::string>(""));
    EXPECT_EQ(read_order_reference(R"({"reference": "\u00a0C1234"})"), std::optional<std::string>("\u00a0C1234"));
}

TEST(ReadOrderReference, RefusesAnythingButAString) {
    for (std::string_view payload : std::initializer_list<std::string_view>{R"({"reference": 12345})", R"({"reference": null})", R"({"reference": ["C1234"]})",
                                     R"({})", R"("C1234")", R"(["C1234"])", "not json", ""}) {
        EXPECT_FALSE(read_order_reference(payload).has_value()) << payload;
    }
}

TEST(FormOrderReference, TrimsUnicodeWhiteSpaceAndCapitalisesTheLetter) {
    struct Case {
        std::string_view raw;
        std::string_view expected;
    };
    const Case cases[] = {
        {"C1234", "C1234"},
        {"c12345", "C12345"},
        {"  c12345  ", "C12345"},
        {"\t\n\v\f\rC1234\r\n", "C1234"},
        {"c0000", "C0000"},
        {"C12345678901234567890", "C12345678901234567890"},
        {"\u00a0C1234\u3000", "C1234"},          // no-break space, ideographic space
        {"\u2003c1234\u2029", "C1234"},          // em space, paragraph separator
        {"\u0085\u1680C1234\u202f\u205f", "C1234"},  // next line, ogham, narrow and math spaces
        {"\u2028\u200aC1234\u2000", "C1234"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(form_order_reference(c.raw), std::optional<std::string>(std::string(c.expected))) << c.raw;
    }
}

TEST(FormOrderReference, RefusesEveryOtherForm) {
    for (std::string_view raw : std::initializer_list<std::string_view>{
             "C123",
             "c123",
             "D12345",
             "C12A45",
             "C-1234",
             "12345",
             "",
             "   ",
             "C",
             "CC1234",
             "C 1234",
             "C1234 5",
             "C12\u00a034",
             "C\u0661\u0662\u0663\u0664",  // Arabic-Indic digits
             "C\uff11\uff12\uff13\uff14",  // full-width digits
             "C\u0967\u0968\u0969\u096a",  // Devanagari digits
             "\u200bC1234",                 // zero-width space is not white space
             "\ufeffC1234",                 // nor is a byte order mark
             "\u00c71234",                  // C with cedilla
             "\uff23\uff11\uff12\uff13\uff14",  // full-width C
             "C1234\xff",
             "\xc2" "C1234",
             std::string_view("C1234\0", 6),
         }) {
        EXPECT_FALSE(form_order_reference(raw).has_value()) << raw;
    }
}

TEST(FormOrderReference, WorksOnWhatTheReaderReturns) {
    const auto raw = read_order_reference(R"({"reference": "\u3000 c12345\t"})");
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(form_order_reference(*raw), std::optional<std::string>("C12345"));
}

// --- "velna://update-tray" -----------------------------------------------------------

TEST(ReadTrayUpdate, AcceptsTheObjectAndTheTwoElementArray) {
    struct Case {
        std::string_view payload;
        uint32_t unread;
        std::string_view status;
    };
    const Case cases[] = {
        {R"({"unread": 3, "status": "online"})", 3, "online"},
        {R"({"status": "busy", "unread": 0})", 0, "busy"},
        {R"({"unread": 4294967295, "status": ""})", 4294967295u, ""},
        {R"({"unread": 1, "status": "away", "extra": [1, {"unread": -1, "unread": 2}], "more": null})", 1, "away"},
        {R"({"unread": 2, "status": "x", "other": 1, "other": 2})", 2, "x"},
        {R"({"unr\u0065ad": 7, "status": "occup\u00e9"})", 7, "occupé"},
        {R"({"unread": 5, "status": "🙂 libre"})", 5, "🙂 libre"},
        {R"([5, "busy"])", 5, "busy"},
        {" \r\n{\"unread\":1,\"status\":\"a\"}\t ", 1, "a"},
    };
    for (const auto& c : cases) {
        const auto update = read_tray_update(c.payload);
        ASSERT_TRUE(update.has_value()) << c.payload;
        EXPECT_EQ(update->unread, c.unread) << c.payload;
        EXPECT_EQ(update->status, c.status) << c.payload;
    }
}

TEST(ReadTrayUpdate, RejectsTheWholePayloadOnAnyFault) {
    for (std::string_view payload : std::initializer_list<std::string_view>{
             // missing members or elements
             R"({"unread": 2})",
             R"({"status": "online"})",
             R"({})",
             R"([])",
             R"([1])",
             // repeated members, also when spelt with an escape
             R"({"unread": 1, "unread": 1, "status": "a"})",
             R"({"unread": 1, "status": "a", "status": "a"})",
             R"({"unread": 1, "status": "a", "st\u0061tus": "b"})",
             // array form: a third element, the wrong order, nesting
             R"([1, "a", "b"])",
             R"([1, "a", null])",
             R"(["a", 1])",
             R"([[1, "a"]])",
             // "unread" that is not a plain integer in range
             R"({"unread": -1, "status": "a"})",
             R"({"unread": -0, "status": "a"})",
             R"({"unread": 3.0, "status": "a"})",
             R"({"unread": 3.5, "status": "a"})",
             R"({"unread": 3e0, "status": "a"})",
             R"({"unread": 4294967296, "status": "a"})",
             R"({"unread": 18446744073709551616, "status": "a"})",
             R"({"unread": "3", "status": "a"})",
             R"({"unread": null, "status": "a"})",
             R"({"unread": true, "status": "a"})",
             R"({"unread": [3], "status": "a"})",
             R"({"unread": {"n": 3}, "status": "a"})",
             R"([3.0, "a"])",
             R"([-1, "a"])",
             // "status" that is not a string
             R"({"unread": 1, "status": null})",
             R"({"unread": 1, "status": 5})",
             R"({"unread": 1, "status": ["a"]})",
             R"({"unread": 1, "status": {"a": 1}})",
             R"([1, null])",
             // not a single JSON object or array
             R"(null)",
             R"(3)",
             R"("online")",
             R"({"unread": 1, "status": "a"} {})",
             R"({"unread": 1, "status": "a",})",
             R"([1, "a"] x)",
             "{\"unread\": 1, \"status\": \"\xff\"}",
             "not json",
             "",
         }) {
        EXPECT_FALSE(read_tray_update(payload).has_value()) << payload;
    }
}

}  // namespace
}  // namespace velna
