// Helpers for the updater's tests: temporary folders, files, base64, and
// keys and signatures made by Debian's own minisign tool.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdint>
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
// Under Wine, the tests reach Debian's minisign as the Unix program it is:
// Wine starts a Unix executable named by its path on the Z: drive, and the
// program gets the command line's words as its arguments, so the files it is
// given are named by their Unix paths.
inline std::string unix_path(const std::string& windows_path) {
    using ToUnix = char*(__cdecl*)(const wchar_t*);
    auto to_unix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!to_unix) return windows_path;
    const std::wstring wide(windows_path.begin(), windows_path.end());
    char* path = to_unix(wide.c_str());
    if (!path) return windows_path;
    std::string out(path);
    HeapFree(GetProcessHeap(), 0, path);
    return out;
}

// Runs "minisign ARGS..." quietly; true when it succeeded. Arguments that
// begin with "path:" are files, given by their Unix path.
inline bool run_minisign(const std::vector<std::string>& args) {
    std::wstring command = L"minisign";
    for (const auto& arg : args) {
        const std::string word = arg.rfind("path:", 0) == 0 ? unix_path(arg.substr(5)) : arg;
        command += L" \"" + std::wstring(word.begin(), word.end()) + L"\"";
    }
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
    SetHandleInformation(nul, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(L"Z:\\usr\\bin\\minisign", command.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
    CloseHandle(nul);
    if (!started) return false;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code == 0;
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
