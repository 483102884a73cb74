// Two versions, split at the first newline: the parser, and the comparison
// as an order (antisymmetric, reflexive).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/updater/version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velna::shell::updater;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = text.find('\n');
    auto a = parse_semver(text.substr(0, cut));
    auto b = parse_semver(cut == std::string_view::npos ? text : text.substr(cut + 1));
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    if (a && compare_precedence(*a, *a) != 0) std::abort();
    if (a && b && sign(compare_precedence(*a, *b)) != -sign(compare_precedence(*b, *a))) std::abort();
    return 0;
}
