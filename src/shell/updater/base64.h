// Standard base64 (RFC 4648 alphabet, with padding), as minisign writes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velna::shell::updater {

// The bytes of canonical, padded standard base64 with nothing around it (no
// white space, no line breaks). nullopt for anything else.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);

}  // namespace velna::shell::updater
