/*
 * Splits the relay's framed text into origin, operation and call text, for one call or for a
 * batch. It also parses a call's JSON with a bound on nesting depth. The views it returns point
 * into the framed text, which must outlive them.
 */
#include "shell/page/page_call.h"

namespace velna::shell {

std::optional<PageMessage> split_page_message(std::string_view framed) {
    const auto first = framed.find('\n');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = framed.find('\n', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    // Only the first two line breaks split, so the call text may hold more of them. An empty call
    // text passes this step.
    PageMessage message{framed.substr(0, first), framed.substr(first + 1, second - first - 1),
                        framed.substr(second + 1)};
    if (message.origin.empty() || message.operation.empty()) return std::nullopt;
    return message;
}

std::optional<PageBatch> split_page_batch(std::string_view framed) {
    // Reads one line; the last line ends the text.
    auto next_line = [&framed](std::string_view& line) {
        const auto end = framed.find('\n');
        line = framed.substr(0, end);
        framed = end == std::string_view::npos ? std::string_view{} : framed.substr(end + 1);
        return end != std::string_view::npos;
    };
    PageBatch batch;
    if (!next_line(batch.origin) || batch.origin.empty()) return std::nullopt;
    // Each operation must be followed by a line break. The call line after it decides whether more
    // follows, so a text ending in a line break leaves an empty operation and is refused.
    for (bool more = true; more;) {
        PageMessage message{batch.origin, {}, {}};
        if (!next_line(message.operation) || message.operation.empty()) return std::nullopt;
        more = next_line(message.call);
        // Checked before the push, so a 257th call refuses the whole batch.
        if (batch.calls.size() == MAX_PAGE_BATCH_CALLS) return std::nullopt;
        batch.calls.push_back(message);
    }
    return batch;
}

nlohmann::json parse_page_call(std::string_view text) {
    bool too_deep = false;
    // The parser reports the depth of every value it meets; once one is too
    // deep, nothing more is kept, and the whole call is refused.
    nlohmann::json::parser_callback_t check = [&too_deep](int depth, nlohmann::json::parse_event_t,
                                                         nlohmann::json&) {
        if (depth >= MAX_PAGE_CALL_DEPTH) too_deep = true;
        // Once set, the flag stays set, so every later value is rejected as well.
        return !too_deep;
    };
    // With exceptions off, text that is not JSON yields a discarded value instead of throwing.
    nlohmann::json value = nlohmann::json::parse(text, check, false);
    if (too_deep) return nlohmann::json(nlohmann::json::value_t::discarded);
    return value;
}

}  // namespace velna::shell
