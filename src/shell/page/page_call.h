// Reading a page's call: the JSON text the page bridge relays, {id, op, args}.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace velna::shell {

// Deeper nesting than this is refused. The program's payloads are a few
// levels deep; the limit keeps every later step that walks a value
// recursively (serialising it again, above all) far from the stack's end.
inline constexpr int MAX_PAGE_CALL_DEPTH = 128;

// The call's JSON value, or a discarded value (is_discarded()) when the text
// is not JSON or holds a value more than MAX_PAGE_CALL_DEPTH levels down
// (the call object is level 1, its "args" level 2...). Parsing itself does
// not recurse, whatever the input.
nlohmann::json parse_page_call(std::string_view text);

}  // namespace velna::shell
