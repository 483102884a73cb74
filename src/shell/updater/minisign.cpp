/*
 * Parses minisign public keys and signature files into fixed-size byte arrays and checks them with
 * libsodium's Ed25519. read_public_key_config decodes the configured key text and cross-checks the
 * hex id in its comment against the key line, using key_id_text. read_signature turns a signature
 * file into a Signature. verify compares key ids, checks the data signature (over a BLAKE2b hash
 * for the pre-hashed kind), then the global signature through verify_trusted_comment; each public
 * verifier calls ensure_sodium before any libsodium call.
 */
#include "shell/updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "shell/updater/base64.h"

namespace velna::shell::updater {

namespace {

// minisign writes "public key <ID>"; other minisign tools write
// "public key: <ID>". Both name the same key, and the build accepts both.
constexpr std::string_view PUBLIC_KEY_COMMENT = "untrusted comment: minisign public key";
constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
// Decoded line sizes: 2 algorithm bytes, 8 key-id bytes, then the 32-byte Ed25519 key (42 bytes)
// or the 64-byte signature (74 bytes).
constexpr std::size_t KEY_LINE_BYTES = 2 + 8 + 32;
constexpr std::size_t SIGNATURE_LINE_BYTES = 2 + 8 + 64;

// Splits text into lines at "\n", dropping one "\r" before each line feed
// and allowing the text to end with or without a line feed.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Traced: "a\r\nb" gives ["a","b"], "a\n" gives ["a"] because the loop stops on empty
        // text, and "a\n\n" gives ["a",""].
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    // substr clamps to the text's length, so text shorter than the prefix simply compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

// libsodium wants one initialisation before its first use; it is safe to
// call from several threads, and later calls do nothing.
bool ensure_sodium() { return sodium_init() >= 0; }

}  // namespace

std::string key_id_text(const KeyId& id) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    // Bytes are read from last to first, high nibble before low, so an id whose first byte is 01
    // and the rest 00 prints as "0000000000000001".
    for (std::size_t i = id.size(); i-- > 0;) {
        text += digits[id[i] >> 4];
        text += digits[id[i] & 0xF];
    }
    return text;
}

Result<PublicKey> read_public_key_line(std::string_view line) {
    auto bytes = base64_decode(line);
    if (!bytes || bytes->size() != KEY_LINE_BYTES) return Error{"the public key line is not a minisign key"};
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return Error{"the public key is not an Ed25519 key"};
    PublicKey key;
    // Layout of the decoded line: bytes 0-1 algorithm, 2-9 key id, 10-41 public key.
    std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
    std::copy_n(bytes->begin() + 10, 32, key.key.begin());
    return key;
}

Result<PublicKey> read_public_key_config(std::string_view base64_text) {
    auto bytes = base64_decode(base64_text);
    if (!bytes) return Error{"the public key is not base64"};
    const std::string text(bytes->begin(), bytes->end());
    // With the final line feed required, "comment\nkey\n" splits into exactly two lines; a
    // trailing blank line would make a third.
    if (text.empty() || text.back() != '\n') return Error{"the public key file does not end with a line feed"};
    const auto lines = split_lines(text);
    // Any carriage return is refused, so unlike signature files the key text must use bare line
    // feeds.
    if (lines.size() != 2 || text.find('\r') != std::string::npos)
        return Error{"the public key file is not two lines"};
    if (!starts_with(lines[0], PUBLIC_KEY_COMMENT)) return Error{"the public key file has no key comment"};
    std::string_view comment_id = lines[0].substr(PUBLIC_KEY_COMMENT.size());
    // Dropping an optional colon and then requiring exactly one space accepts both comment forms;
    // the id is compared with upper-case hex, so a lower-case id fails.
    if (starts_with(comment_id, ":")) comment_id.remove_prefix(1);
    if (!starts_with(comment_id, " ")) return Error{"the public key file has no key comment"};
    comment_id.remove_prefix(1);

    auto key = read_public_key_line(lines[1]);
    if (!key) return key.error();
    if (comment_id != key_id_text(key.value().key_id))
        return Error{"the public key's comment names another key id"};
    return key;
}

Result<Signature> read_signature(std::string_view text) {
    const auto lines = split_lines(text);
    // A blank line after the fourth counts as a fifth and is refused; the first line's comment
    // text itself is never checked.
    if (lines.size() != 4) return Error{"the signature is not four lines"};
    if (!starts_with(lines[0], UNTRUSTED_PREFIX)) return Error{"the signature has no untrusted comment"};

    auto sig = base64_decode(lines[1]);
    if (!sig || sig->size() != SIGNATURE_LINE_BYTES) return Error{"the signature line is malformed"};
    Signature signature;
    // The two algorithm bytes choose the kind: "Ed" signs the data itself, "ED" its hash; any
    // other pair is refused.
    if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
        signature.kind = SignatureKind::Legacy;
    } else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
        signature.kind = SignatureKind::Prehashed;
    } else {
        return Error{"the signature algorithm is not supported"};
    }
    std::copy_n(sig->begin() + 2, 8, signature.key_id.begin());
    std::copy_n(sig->begin() + 10, 64, signature.signature.begin());

    if (!starts_with(lines[2], TRUSTED_PREFIX)) return Error{"the signature has no trusted comment"};
    // The text is kept exactly, since these bytes are what the global signature covers.
    signature.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));

    auto global = base64_decode(lines[3]);
    if (!global || global->size() != 64) return Error{"the global signature is malformed"};
    std::copy_n(global->begin(), 64, signature.global_signature.begin());
    return signature;
}

Result<void> verify_trusted_comment(const PublicKey& key, const Signature& signature) {
    if (!ensure_sodium()) return Error{"the signature library cannot start"};
    // Comparing ids first yields an error naming both keys before any cryptographic work.
    if (signature.key_id != key.key_id)
        return Error{"the package was signed with key " + key_id_text(signature.key_id) + ", not " +
                     key_id_text(key.key_id)};
    std::vector<uint8_t> global;
    // The message is the 64 signature bytes directly followed by the trusted comment's bytes, with
    // no separator.
    global.reserve(signature.signature.size() + signature.trusted_comment.size());
    global.insert(global.end(), signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                    key.key.data()) != 0)
        return Error{"the signature's trusted comment does not verify"};
    return {};
}

Result<void> verify(const PublicKey& key, const Signature& signature, std::span<const uint8_t> data) {
    if (!ensure_sodium()) return Error{"the signature library cannot start"};
    if (signature.key_id != key.key_id)
        return Error{"the package was signed with key " + key_id_text(signature.key_id) + ", not " +
                     key_id_text(key.key_id)};

    int verified;
    if (signature.kind == SignatureKind::Prehashed) {
        // Unkeyed BLAKE2b with crypto_generichash_BYTES_MAX (64) output bytes; these 64 bytes, not
        // the data, are what the pre-hashed kind signs.
        std::array<uint8_t, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(),
                                               key.key.data());
    } else {
        verified = crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(),
                                               key.key.data());
    }
    if (verified != 0) return Error{"the package's signature does not verify"};
    // The trusted comment is checked only once the data verifies; this repeats the sodium start
    // and key-id comparison, which is harmless.
    return verify_trusted_comment(key, signature);
}

}  // namespace velna::shell::updater
