// Small text helpers shared by the backends.
#pragma once

#include <cstddef>
#include <string_view>

namespace velna::shell {

// The longest start of `text` that has at most `max_bytes` bytes and does not
// end inside a UTF-8 sequence.
inline std::string_view clip_utf8(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t end = max_bytes;
    // Back off over continuation bytes (10xxxxxx) to the start of the
    // sequence the cut falls in; that sequence is left out whole.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace velna::shell
