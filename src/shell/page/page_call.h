// Reading a page's call. The relay in the private script world hands the
// host one text per call: the sending document's origin, the operation's
// name and the page's own call text ({id, op, args}), joined by "\n".
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

namespace velna::shell {

// Deeper nesting than this is refused. The program's payloads are a few
// levels deep; the limit keeps every later step that walks a value
// recursively (serialising it again, above all) far from the stack's end.
inline constexpr int MAX_PAGE_CALL_DEPTH = 128;

// A call whose framed text is longer than this is refused unread ("call too
// large"). The relay applies the same number to the page's text before it
// sends anything, so a page cannot make the user-interface thread copy or
// parse more than this.
inline constexpr std::size_t MAX_PAGE_CALL_BYTES = 1024 * 1024;

// The three parts of a framed call. The origin is the one the private world
// reads from the sending document's location, which page scripts cannot
// change; the operation is read by the relay from the head of the call text
// and is checked against the parsed call before anything runs.
struct PageMessage {
    std::string_view origin;
    std::string_view operation;
    std::string_view call;
};

// Splits the relay's text; nullopt when it does not have the three parts or
// the origin or operation is empty.
std::optional<PageMessage> split_page_message(std::string_view framed);

// The relay gathers a page's emissions of one turn of its loop (calls that
// answer at once) and sends them as one text: the sending document's
// origin, then each call's operation and call text, every part on a line of
// its own. It gathers only calls whose text holds no line break, at most
// this many, and never more text than the host takes in one call
// (MAX_PAGE_CALL_BYTES).
inline constexpr std::size_t MAX_PAGE_BATCH_CALLS = 256;

// A gathered run of calls, in the order the page made them; every one is a
// PageMessage of the same origin.
struct PageBatch {
    std::string_view origin;
    std::vector<PageMessage> calls;
};

// Splits a gathered run; nullopt when the origin or an operation is empty,
// an operation has no call text after it, or there are no calls or more than
// MAX_PAGE_BATCH_CALLS.
std::optional<PageBatch> split_page_batch(std::string_view framed);

// The call's JSON value, or a discarded value (is_discarded()) when the text
// is not JSON or holds a value more than MAX_PAGE_CALL_DEPTH levels down
// (the call object is level 1, its "args" level 2...). Parsing itself does
// not recurse, whatever the input.
nlohmann::json parse_page_call(std::string_view text);

}  // namespace velna::shell
