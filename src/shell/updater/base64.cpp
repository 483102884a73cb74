#include "shell/updater/base64.h"

#include <sodium.h>

namespace velna::shell::updater {

std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    std::vector<uint8_t> bytes(text.size() / 4 * 3);
    std::size_t length = 0;
    // With no end pointer, libsodium refuses input it cannot consume whole,
    // and it refuses non-zero bits after the last full byte.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

}  // namespace velna::shell::updater
