// The update endpoint's answer (the release description) and the signed
// comment that names the package.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/updater/release.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velna::shell::updater;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    static const SemVer current = *parse_semver("1.0.11");
    (void)read_release(body, "linux-x86_64");
    (void)read_check_answer(200, body, "linux-x86_64", current);
    (void)check_trusted_comment(body, "1.0.12", "linux-x86_64", current);
    return 0;
}
