// The single-instance hand-over message as the running process reads it
// from a later one: a message that decodes is written back byte for byte,
// and none of its beginnings is taken for a malformed message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/gtk/single_instance.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velna::shell::gtk::detail;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Handover message;
    if (decode_handover(bytes, message) != DecodeStatus::Complete) return 0;
    auto again = encode_handover(message.args, message.cwd);
    if (!again || *again != bytes) std::abort();
    for (std::size_t n = 0; n < size; n += 1 + n / 8) {
        Handover part;
        if (decode_handover(bytes.substr(0, n), part) != DecodeStatus::NeedMore) std::abort();
    }
    return 0;
}
