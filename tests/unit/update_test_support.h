// Helpers for the updater's tests: temporary folders, files, base64, and
// keys and signatures made by Debian's own minisign tool.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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
        std::string pattern = (std::filesystem::temp_directory_path() / "velna-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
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

// Runs a shell command quietly; true when it succeeded.
inline bool run_quietly(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) == 0;
}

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
    if (!run_quietly("minisign -G -W -p '" + key.pub_path + "' -s '" + key.key_path + "'"))
        ADD_FAILURE() << "minisign -G failed; is Debian's minisign installed (scripts/deps)?";
    return key;
}

// Signs `file` with minisign and returns the signature file's text.
inline std::string minisign_sign(const MinisignKey& key, const std::string& file, bool legacy,
                                 const std::string& trusted_comment = "velna test") {
    const std::string sig = file + ".minisig";
    std::string command = "minisign -S -s '" + key.key_path + "' -m '" + file + "' -x '" + sig + "' -t '" +
                          trusted_comment + "'";
    if (legacy) command += " -l";
    if (!run_quietly(command)) ADD_FAILURE() << "minisign -S failed: " << command;
    return read_file(sig);
}

}  // namespace velna::testing
