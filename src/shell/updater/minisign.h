// Minisign public keys and signatures (Ed25519), and their verification.
//
// A signature file is four lines: an untrusted comment, the signature line
// (base64 of a two-byte algorithm, the signer's 8-byte key id and a 64-byte
// Ed25519 signature), the trusted comment, and the global signature (base64
// of a 64-byte Ed25519 signature over the signature bytes followed by the
// trusted comment's text). Algorithm "Ed" signs the file itself (the legacy
// kind); "ED" signs the file's BLAKE2b-512 hash (the pre-hashed kind).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace velna::shell::updater {

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<uint8_t, 32> key{};
};

enum class SignatureKind { Legacy, Prehashed };

struct Signature {
    SignatureKind kind = SignatureKind::Prehashed;
    KeyId key_id{};
    std::array<uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<uint8_t, 64> global_signature{};
};

// The key line of a public-key file: base64 of "Ed", the key id and the key.
Result<PublicKey> read_public_key_line(std::string_view line);

// The whole text of a minisign public-key file as one line of base64, the
// form the build configuration holds: it must decode to the comment line
// "untrusted comment: minisign public key " (or "...public key: ") with the
// key id in 16 upper-case hexadecimal digits, then the key line, each ended by a line feed, and the
// two key ids must agree.
Result<PublicKey> read_public_key_config(std::string_view base64_text);

// The text of a signature file. Lines may end in "\r\n"; a final line feed
// is optional; anything after the fourth line is refused.
Result<Signature> read_signature(std::string_view text);

// Succeeds only when the signature was made by `key` (same key id), the
// signature verifies over `data` (or over its BLAKE2b-512 hash for the
// pre-hashed kind), and the global signature verifies over the signature and
// the trusted comment.
Result<void> verify(const PublicKey& key, const Signature& signature, std::span<const uint8_t> data);

// The part of `verify` that needs no data: the signature was made by `key`
// and its trusted comment is the signer's. It tells what a release is before
// its package is fetched.
Result<void> verify_trusted_comment(const PublicKey& key, const Signature& signature);

// The key id as minisign prints it: a little-endian 64-bit number in 16
// upper-case hexadecimal digits.
std::string key_id_text(const KeyId& id);

}  // namespace velna::shell::updater
