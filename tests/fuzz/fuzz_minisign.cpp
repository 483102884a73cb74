// minisign public keys (the key line and the build's base64 form) and
// signature files; a signature that reads is checked against a key.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/updater/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velna::shell::updater;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto key = read_public_key_line(text);
    (void)read_public_key_config(text);
    auto signature = read_signature(text);
    if (signature) {
        static const PublicKey fixed = [] {
            PublicKey k{};
            return k;
        }();
        const PublicKey& against = key ? key.value() : fixed;
        (void)verify(against, signature.value(), {data, size});
        (void)verify_trusted_comment(against, signature.value());
        (void)key_id_text(signature.value().key_id);
    }
    return 0;
}
