#include "shell/page/page_call.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace velna {
namespace {

using shell::MAX_PAGE_CALL_DEPTH;
using shell::parse_page_call;

// A call whose payload is `depth` nested arrays: the whole text nests
// depth + 2 levels (the call object and its args).
std::string call_with_payload_depth(int depth) {
    return R"({"id":1,"op":"event.emit","args":{"event":"e2e:deep","payload":)" + std::string(depth, '[') +
           std::string(depth, ']') + "}}";
}

TEST(PageCall, ReadsAnOrdinaryCall) {
    auto call = parse_page_call(R"({"id":7,"op":"event.emit","args":{"event":"velna://update-tray",)"
                                R"("payload":{"unread":3,"status":"online"}}})");
    ASSERT_FALSE(call.is_discarded());
    EXPECT_EQ(call["op"], "event.emit");
    EXPECT_EQ(call["args"]["payload"]["unread"], 3);
}

TEST(PageCall, RefusesNestingBeyondTheLimitWithoutRecursing) {
    struct Case {
        int payload_depth;
        bool accepted;
    };
    const Case cases[] = {
        {MAX_PAGE_CALL_DEPTH - 2, true},
        {MAX_PAGE_CALL_DEPTH - 1, false},
        {100000, false},
        // Two megabytes of brackets: a recursive reader or writer would run
        // off the stack here.
        {1000000, false},
    };
    for (const auto& c : cases) {
        auto call = parse_page_call(call_with_payload_depth(c.payload_depth));
        EXPECT_EQ(!call.is_discarded(), c.accepted) << c.payload_depth;
        if (c.accepted) {
            EXPECT_FALSE(call["args"]["payload"].dump().empty());
        }
    }
}

TEST(PageCall, RefusesWhatIsNotJson) {
    for (const char* text : {"", "{", "{\"id\":1,}", "[1,2", "nul", "{\"a\":1} trailing"}) {
        EXPECT_TRUE(parse_page_call(text).is_discarded()) << text;
    }
}

TEST(PageCall, SplitsTheRelaysFrameIntoOriginOperationAndCall) {
    struct Case {
        std::string framed;
        bool ok;
        std::string origin, operation, call;
    } cases[] = {
        {"https://h:1\nevent.emit\n{\"id\":1}", true, "https://h:1", "event.emit", "{\"id\":1}"},
        // The call text may hold line breaks of its own; only the first two
        // separate the frame.
        {"https://h\nop.x\n{\n}\n", true, "https://h", "op.x", "{\n}\n"},
        {"https://h\nop.x\n", true, "https://h", "op.x", ""},
        {"https://h\nop.x", false, "", "", ""},
        {"{\"id\":1}", false, "", "", ""},
        {"\nop.x\n{}", false, "", "", ""},
        {"https://h\n\n{}", false, "", "", ""},
    };
    for (const auto& c : cases) {
        auto message = shell::split_page_message(c.framed);
        ASSERT_EQ(message.has_value(), c.ok) << c.framed;
        if (!c.ok) continue;
        EXPECT_EQ(message->origin, c.origin);
        EXPECT_EQ(message->operation, c.operation);
        EXPECT_EQ(message->call, c.call);
    }
}

TEST(PageCall, SplitsAGatheredRunIntoItsCallsInOrder) {
    struct Case {
        std::string framed;
        bool ok;
        std::vector<std::pair<std::string, std::string>> calls;  // operation, call
    };
    const Case cases[] = {
        {"https://h:1\nevent.emit\n{\"id\":1}", true, {{"event.emit", "{\"id\":1}"}}},
        {"https://h\nevent.emit\n{\"id\":1}\nevent.emitTo\n{\"id\":2}\nevent.emit\n{\"id\":3}",
         true,
         {{"event.emit", "{\"id\":1}"}, {"event.emitTo", "{\"id\":2}"}, {"event.emit", "{\"id\":3}"}}},
        // An empty call text is the call's own fault, answered as malformed
        // on its own; the frame holds.
        {"https://h\nop.x\n\nop.y\n{}", true, {{"op.x", ""}, {"op.y", "{}"}}},
        {"https://h\nop.x\n", true, {{"op.x", ""}}},
        // An operation without a line for its call, an empty operation, a
        // missing origin, a trailing line break, nothing after the origin.
        {"https://h\nop.x\n{}\nop.y", false, {}},
        {"https://h\nop.x\n{}\n\n{}", false, {}},
        {"\nop.x\n{}", false, {}},
        {"https://h\nop.x\n{}\n", false, {}},
        {"https://h\n", false, {}},
        {"https://h", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        auto batch = shell::split_page_batch(c.framed);
        ASSERT_EQ(batch.has_value(), c.ok) << c.framed;
        if (!c.ok) continue;
        EXPECT_EQ(batch->origin, c.framed.substr(0, c.framed.find('\n')));
        std::vector<std::pair<std::string, std::string>> calls;
        for (const auto& call : batch->calls) {
            EXPECT_EQ(call.origin, batch->origin);
            calls.emplace_back(call.operation, call.call);
        }
        EXPECT_EQ(calls, c.calls) << c.framed;
    }
}

TEST(PageCall, AGatheredRunHoldsAtMostTheRelaysNumberOfCalls) {
    auto run_of = [](std::size_t n) {
        std::string framed = "https://h";
        for (std::size_t i = 0; i < n; ++i) framed += "\nevent.emit\n{\"id\":" + std::to_string(i) + "}";
        return framed;
    };
    // The run's parts are views into the text, which must outlive them.
    const std::string framed = run_of(shell::MAX_PAGE_BATCH_CALLS);
    auto full = shell::split_page_batch(framed);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->calls.size(), shell::MAX_PAGE_BATCH_CALLS);
    EXPECT_EQ(full->calls.back().call, "{\"id\":" + std::to_string(shell::MAX_PAGE_BATCH_CALLS - 1) + "}");
    EXPECT_FALSE(shell::split_page_batch(run_of(shell::MAX_PAGE_BATCH_CALLS + 1)));
}

}  // namespace
}  // namespace velna
