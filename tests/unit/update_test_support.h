// Helpers for the updater's tests: temporary folders, files, base64, and
// keys and signatures made by Debian's own minisign tool.
#pragma once

#ifdef _WIN32
#include <sodium.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace velna::testing {

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir() {
        // A new name, created by this call alone: create_directory fails
        // on a name that is taken, and another is drawn.
        std::random_device random;
        const auto base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto candidate = base / ("velna-test-" + std::to_string(random()));
            std::error_code error;
            if (std::filesystem::create_directory(candidate, error)) {
                path_ = candidate;
                return;
            }
        }
        throw std::runtime_error("cannot create a temporary folder");
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string path() const { return path_.string(); }
    std::string operator/(std::string_view name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

inline std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) out += alphabet[(n >> shift) & 63];
    }
    if (i + 1 == bytes.size()) {
        const uint32_t n = uint8_t(bytes[i]) << 16;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

// A minisign signature file of the right form that verifies nothing: the
// signature kind is pre-hashed, `fill` fills the key id and both signatures.
inline std::string fake_signature_file(char fill) {
    return "untrusted comment: signature from minisign secret key\n" +
           base64(std::string("ED") + std::string(8, fill) + std::string(64, fill)) +
           "\ntrusted comment: velna-chat\n" + base64(std::string(64, fill)) + "\n";
}

#ifdef _WIN32
// Debian's minisign is a Linux program, which a test under Wine cannot run
// and wait for: the Windows tests make their keys and signatures in
// minisign's own formats with libsodium instead (the verifier's agreement
// with the real tool is what the Linux run of the same tests checks).
// The secret key file is this helper's own: the key id and the Ed25519
// secret key, in base64.
inline bool run_minisign(const std::vector<std::string>& args) {
    auto value = [&](const char* flag) -> std::string {
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == flag) return args[i + 1].rfind("path:", 0) == 0 ? args[i + 1].substr(5) : args[i + 1];
        return {};
    };
    auto has = [&](const char* flag) { return std::find(args.begin(), args.end(), flag) != args.end(); };
    if (sodium_init() < 0) return false;
    if (has("-G")) {
        unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], id[8];
        crypto_sign_keypair(pk, sk);
        randombytes_buf(id, sizeof id);
        uint64_t id_number = 0;
        for (int i = 7; i >= 0; --i) id_number = (id_number << 8) | id[i];
        char id_text[17];
        std::snprintf(id_text, sizeof id_text, "%llX", static_cast<unsigned long long>(id_number));
        const std::string key_bytes = "Ed" + std::string(reinterpret_cast<char*>(id), 8) +
                                      std::string(reinterpret_cast<char*>(pk), sizeof pk);
        write_file(value("-p"), std::string("untrusted comment: minisign public key ") + id_text + "\n" +
                                    base64(key_bytes) + "\n");
        write_file(value("-s"), base64(std::string(reinterpret_cast<char*>(id), 8) +
                                       std::string(reinterpret_cast<char*>(sk), sizeof sk)) + "\n");
        return true;
    }
    if (has("-S")) {
        std::string secret = read_file(value("-s"));
        while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
        std::string decoded(8 + crypto_sign_SECRETKEYBYTES, '\0');
        std::size_t decoded_length = 0;
        if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(), secret.data(),
                              secret.size(), nullptr, &decoded_length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
            decoded_length != decoded.size())
            return false;
        const auto* sk = reinterpret_cast<const unsigned char*>(decoded.data() + 8);
        const std::string message = read_file(value("-m"));
        const bool legacy = has("-l");
        std::string signed_bytes = message;
        if (!legacy) {
            unsigned char hash[crypto_generichash_BYTES_MAX];
            crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(message.data()),
                               message.size(), nullptr, 0);
            signed_bytes.assign(reinterpret_cast<char*>(hash), sizeof hash);
        }
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(signed_bytes.data()),
                             signed_bytes.size(), sk);
        const std::string comment = value("-t");
        const std::string global_input = std::string(reinterpret_cast<char*>(signature), sizeof signature) + comment;
        unsigned char global[crypto_sign_BYTES];
        crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                             global_input.size(), sk);
        write_file(value("-x"), "untrusted comment: signature from minisign secret key\n" +
                                    base64(std::string(legacy ? "Ed" : "ED") + decoded.substr(0, 8) +
                                           std::string(reinterpret_cast<char*>(signature), sizeof signature)) +
                                    "\ntrusted comment: " + comment + "\n" +
                                    base64(std::string(reinterpret_cast<char*>(global), sizeof global)) + "\n");
        return true;
    }
    return false;
}
#else
// Runs "minisign ARGS..." quietly; true when it succeeded. Arguments that
// begin with "path:" are files.
inline bool run_minisign(const std::vector<std::string>& args) {
    std::string command = "minisign";
    for (const auto& arg : args) command += " '" + (arg.rfind("path:", 0) == 0 ? arg.substr(5) : arg) + "'";
    return std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) == 0;
}

// Runs a shell command quietly; true when it succeeded.
inline bool run_quietly(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) == 0;
}
#endif

// A key pair made by `minisign -G -W` (no password).
struct MinisignKey {
    std::string pub_path;
    std::string key_path;

    // The public-key file as the build configuration holds it: its two
    // lines, the key id written with all 16 digits, in base64.
    std::string config_form() const {
        std::istringstream pub(read_file(pub_path));
        std::string comment, line;
        std::getline(pub, comment);
        std::getline(pub, line);
        const std::string prefix = "untrusted comment: minisign public key ";
        std::string id = comment.substr(prefix.size());
        id.insert(0, 16 - id.size(), '0');
        return base64(prefix + id + "\n" + line + "\n");
    }
};

inline MinisignKey make_minisign_key(const TempDir& dir, const std::string& name) {
    MinisignKey key{dir / (name + ".pub"), dir / (name + ".key")};
    if (!run_minisign({"-G", "-W", "-p", "path:" + key.pub_path, "-s", "path:" + key.key_path}))
        ADD_FAILURE() << "minisign -G failed; is Debian's minisign installed (scripts/deps)?";
    return key;
}

// Signs `file` with minisign and returns the signature file's text.
inline std::string minisign_sign(const MinisignKey& key, const std::string& file, bool legacy,
                                 const std::string& trusted_comment = "velna test") {
    const std::string sig = file + ".minisig";
    std::vector<std::string> args{"-S", "-s", "path:" + key.key_path, "-m", "path:" + file, "-x", "path:" + sig,
                                  "-t", trusted_comment};
    if (legacy) args.push_back("-l");
    if (!run_minisign(args)) ADD_FAILURE() << "minisign -S failed on " << file;
    return read_file(sig);
}

}  // namespace velna::testing
