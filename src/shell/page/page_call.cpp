#include "shell/page/page_call.h"

namespace velna::shell {

nlohmann::json parse_page_call(std::string_view text) {
    bool too_deep = false;
    // The parser reports the depth of every value it meets; once one is too
    // deep, nothing more is kept, and the whole call is refused.
    nlohmann::json::parser_callback_t check = [&too_deep](int depth, nlohmann::json::parse_event_t,
                                                         nlohmann::json&) {
        if (depth >= MAX_PAGE_CALL_DEPTH) too_deep = true;
        return !too_deep;
    };
    nlohmann::json value = nlohmann::json::parse(text, check, false);
    if (too_deep) return nlohmann::json(nlohmann::json::value_t::discarded);
    return value;
}

}  // namespace velna::shell
