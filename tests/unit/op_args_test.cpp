/*
 * Checks ArgReader, which reads typed, bounded arguments out of a JSON object for a named
 * operation and records one error message prefixed with that name. Callers read every argument and
 * test ok() once at the end. A failed read returns a default and keeps the first error, and later
 * reads go on without replacing it. Nested objects in a list are read through item(), and take()
 * folds the item's failure back into the parent.
 */
#include "shell/page/op_args.h"

#include <gtest/gtest.h>

namespace velna {
namespace {

using shell::ArgReader;
using json = nlohmann::json;

// Each case reads one argument the way an operation would and expects
// either success or exactly this error.
TEST(ArgReader, NamesTheOperationAndTheArgumentInEveryError) {
    // Integer reads accept 4.0 but refuse 4.5, the string "4" and an unsigned value far outside
    // the range. A list element's error names its index, as in ids[1], and a top-level array reads
    // as if every argument were absent.
    struct Case {
        const char* args;
        std::function<void(ArgReader&)> read;
        const char* error;  // nullptr: no failure
    } cases[] = {
        {R"({"title": "x"})", [](ArgReader& r) { r.text("title"); }, nullptr},
        {R"({})", [](ArgReader& r) { r.text("title"); }, "op.x: title is required"},
        {R"({"title": null})", [](ArgReader& r) { r.text("title"); }, "op.x: title is required"},
        {R"({"title": 3})", [](ArgReader& r) { r.text("title"); }, "op.x: title must be a string"},
        {R"({"title": "abcdef"})", [](ArgReader& r) { r.text("title", 5); }, "op.x: title is longer than 5 bytes"},
        {R"({"id": 4})", [](ArgReader& r) { r.integer("id", 1, 9); }, nullptr},
        {R"({"id": 4.0})", [](ArgReader& r) { r.integer("id", 1, 9); }, nullptr},
        {R"({"id": 4.5})", [](ArgReader& r) { r.integer("id", 1, 9); }, "op.x: id must be an integer from 1 to 9"},
        {R"({"id": 10})", [](ArgReader& r) { r.integer("id", 1, 9); }, "op.x: id must be an integer from 1 to 9"},
        {R"({"id": "4"})", [](ArgReader& r) { r.integer("id", 1, 9); }, "op.x: id must be an integer from 1 to 9"},
        {R"({"id": 18446744073709551615})", [](ArgReader& r) { r.integer("id", 1, 9); },
         "op.x: id must be an integer from 1 to 9"},
        {R"({"x": 1e300})", [](ArgReader& r) { r.number("x", -10, 10); }, "op.x: x must be a number from -10.0 to 10.0"},
        {R"({"x": -2.5})", [](ArgReader& r) { r.number("x", -10, 10); }, nullptr},
        {R"({"on": "true"})", [](ArgReader& r) { r.boolean_or("on", false); }, "op.x: on must be a boolean"},
        {R"({"ids": [1, "2"]})", [](ArgReader& r) { r.integer_list("ids", 5, 0, 9); },
         "op.x: ids[1] must be an integer from 0 to 9"},
        {R"({"ids": [1, 2, 3]})", [](ArgReader& r) { r.integer_list("ids", 2, 0, 9); }, "op.x: ids has more than 2 items"},
        {R"({"paths": "a"})", [](ArgReader& r) { r.text_list("paths", 2); }, "op.x: paths must be a list"},
        {R"({"paths": ["a", null]})", [](ArgReader& r) { r.text_list("paths", 2); }, "op.x: paths[1] must be a string"},
        {R"({"kind": "dark"})", [](ArgReader& r) { r.choice("kind", {"light", "dark"}, "light"); }, nullptr},
        {R"({"kind": "blue"})", [](ArgReader& r) { r.choice("kind", {"light", "dark"}, "light"); },
         R"(op.x: kind must be one of "light", "dark")"},
        {R"({"actions": [{"id": "a", "title": "A"}, {"id": "b"}]})",
         [](ArgReader& r) {
             const json& items = r.list("actions", 4);
             for (std::size_t i = 0; i < items.size(); ++i) {
                 // The item reader carries the path actions[i], so its errors read
                 // "actions[1].title"; take() copies that failure into r, and without it r would
                 // stay ok.
                 ArgReader item = r.item("actions", i, items[i]);
                 item.text("id");
                 item.text("title");
                 r.take(item);
             }
         },
         "op.x: actions[1].title is required"},
        {R"([1, 2])", [](ArgReader& r) { r.text("title"); }, "op.x: title is required"},
    };
    for (const auto& c : cases) {
        const json args = json::parse(c.args);
        ArgReader reader("op.x", args);
        c.read(reader);
        if (c.error) {
            ASSERT_FALSE(reader.ok()) << c.args;
            EXPECT_EQ(reader.error().message, c.error) << c.args;
        } else {
            // On success the message is still streamed, so an unexpected failure shows its text.
            EXPECT_TRUE(reader.ok()) << c.args << ": " << reader.error().message;
        }
    }
}

TEST(ArgReader, KeepsTheFirstFailureAndDefaultsTheRest) {
    const json args = json::parse(R"({"a": 1, "b": true})");
    ArgReader reader("op.y", args);
    // "a" holds 1, not a string, so text gives "" and this becomes the error the reader keeps.
    EXPECT_EQ(reader.text("a"), "");
    EXPECT_EQ(reader.text_or("missing", "fallback"), "fallback");
    // After a failure, reads still return real values: b comes back true, not the fallback.
    EXPECT_EQ(reader.boolean_or("b", false), true);
    // An explicit fail is ignored here because a first error is already recorded.
    reader.fail("b", "is wrong too");
    EXPECT_EQ(reader.error().message, "op.y: a must be a string");
}

}  // namespace
}  // namespace velna
