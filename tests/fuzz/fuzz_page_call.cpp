// The relay's framed text of a page call, and of a gathered run of calls:
// split, then parsed, then written again as the shell does with a call's
// arguments.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/page/page_call.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view framed(reinterpret_cast<const char*>(data), size);
    auto message = velna::shell::split_page_message(framed);
    // The call part alone too: the splitter must not be the only way in.
    for (std::string_view text : {message ? message->call : std::string_view{}, framed}) {
        nlohmann::json call = velna::shell::parse_page_call(text);
        if (!call.is_discarded()) (void)call.dump();
    }
    // The same text as a gathered run of calls.
    if (auto batch = velna::shell::split_page_batch(framed)) {
        for (const auto& message : batch->calls) {
            if (message.origin != batch->origin || message.operation.empty()) __builtin_trap();
            nlohmann::json call = velna::shell::parse_page_call(message.call);
            if (!call.is_discarded()) (void)call.dump();
        }
    }
    return 0;
}
