// The Windows side of the updater: the names in update addresses, the
// WinHTTP transfer's refusals and time-outs, and the install by renaming.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstring>
#include <random>

#include "shell/updater/http.h"
#include "shell/updater/platform.h"

namespace velna::shell::updater {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a missing or unreadable file gives an empty string, which SetUp
// asserts against.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates first, so the file holds exactly the given bytes.
void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// With a null module, GetModuleFileNameW gives the path of the running test program; the buffer
// holds at most MAX_PATH characters.
fs::path this_program() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

// Gives each test a fresh temporary directory holding velna-chat.exe, which starts as a copy of
// the test program, plus the two program images as strings.
class Install : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        // The random suffix means separate runs do not share a directory.
        dir = fs::temp_directory_path() / ("velna-install-" + std::to_string(random()));
        fs::create_directory(dir);
        exe = dir / "velna-chat.exe";
        old_program = read_file(this_program());
        // The second image is si_probe.exe from the test program's own folder; the two must differ
        // so the tests can tell which one is installed.
        new_program = read_file(this_program().parent_path() / "si_probe.exe");
        ASSERT_FALSE(old_program.empty());
        ASSERT_FALSE(new_program.empty());
        ASSERT_NE(old_program, new_program);
        write_file(exe, old_program);
    }
    void TearDown() override {
        // The error_code overload keeps a file that is still locked from throwing in TearDown.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    // Sorted, so comparisons do not depend on the directory's listing order.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Views the string's own bytes; the span is valid only while text lives and is unchanged.
    std::span<const uint8_t> bytes(const std::string& text) {
        return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
    }

    fs::path dir;
    fs::path exe;
    std::string old_program;
    std::string new_program;
};

TEST_F(Install, PutsTheNewProgramInPlaceAndTheOldOneAside) {
    ASSERT_TRUE(install_package(exe.string(), bytes(new_program)));
    EXPECT_EQ(read_file(exe), new_program);
    EXPECT_EQ(read_file(dir / "velna-chat.exe.old"), old_program);
    // Exactly two entries: the new program and the old one under the .old suffix, with no staging
    // file left.
    EXPECT_EQ(entries(), (std::vector<std::string>{"velna-chat.exe", "velna-chat.exe.old"}))
        << "a temporary file was left";
}

TEST_F(Install, ReplacesTheProgramWhileItRuns) {
    // The installed program is running, as the client is when it updates
    // itself: Windows refuses to overwrite it, not to rename it.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // The installed path now holds si_probe, so the process started next runs from the very file
    // that install_package must replace.
    write_file(exe, new_program);  // si_probe: waits for a hand-over that never comes
    std::wstring probe_command = L"\"" + exe.wstring() + L"\" --id com.velna.test.running --out NUL";
    // The command line repeats the program path, quoted, as its first argument, since
    // CreateProcessW does not add it.
    ASSERT_TRUE(CreateProcessW(exe.c_str(), probe_command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &process));
    // Gives the process time to start and hold its image file open before the install.
    Sleep(500);
    ASSERT_TRUE(install_package(exe.string(), bytes(old_program)));
    EXPECT_EQ(read_file(exe), old_program);
    // Ends the probe and waits up to 10 seconds for it to exit, so TearDown can delete the
    // directory.
    TerminateProcess(process.hProcess, 0);
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

TEST_F(Install, RefusesAPackageThatIsNotAProgramForThisMachine) {
    std::string other_machine = new_program;
    uint32_t pe_offset = 0;
    // The PE header offset sits at 0x3C in the DOS header; the machine field follows the 4-byte PE
    // signature.
    std::memcpy(&pe_offset, other_machine.data() + 0x3C, sizeof pe_offset);
    other_machine[pe_offset + 4] = 0x4c;  // IMAGE_FILE_MACHINE_I386
    other_machine[pe_offset + 5] = 0x01;
    // ELF-like bytes, plain text, an empty package and a PE image for another machine are each
    // refused with the same message, and leave the directory untouched.
    for (const std::string& package : {std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(100, '\0'),
                                       std::string("not a program"), std::string(), other_machine}) {
        auto installed = install_package(exe.string(), bytes(package));
        ASSERT_FALSE(installed) << package.size();
        EXPECT_EQ(installed.error().message, "the package is not a program for this machine");
        EXPECT_EQ(read_file(exe), old_program);
        EXPECT_EQ(entries(), std::vector<std::string>{"velna-chat.exe"});
    }
}

TEST_F(Install, MissingProgramIsAnError) {
    fs::remove(exe);
    // With no program present, the install fails and creates nothing, not even a .old or a staging
    // file.
    EXPECT_FALSE(install_package(exe.string(), bytes(new_program)));
    EXPECT_TRUE(entries().empty());
}

TEST(Platform, NamesTheRunningSystem) {
    EXPECT_EQ(platform_target(), "windows");
    EXPECT_EQ(platform_arch(), "x86_64");
    auto self = running_executable();
    ASSERT_TRUE(self);
    // equivalent compares the files themselves, so differences in case or path form do not matter.
    EXPECT_TRUE(fs::equivalent(fs::u8path(self.value()), this_program()));
}

TEST(HttpsUrlHost, TakesTheHostOfHttpsAddressesOnly) {
    struct Case {
        const char* url;
        const char* host;  // null: not an https address
    };
    // The cases expect the scheme to match in any case, the host in lower case without its port,
    // IPv6 hosts to keep their brackets, and an empty host or a port above 65535 to be rejected.
    for (const Case& c : {Case{"https://chat.velna.example/api", "chat.velna.example"},
                          Case{"https://Chat.Example:8443/x?y#z", "chat.example"},
                          Case{"https://127.0.0.1:47643/api/chat-app/version/windows/x86_64/1.0.11", "127.0.0.1"},
                          Case{"https://[::1]:9/x", "[::1]"}, Case{"HTTPS://chat.example", "chat.example"},
                          Case{"http://chat.example/", nullptr}, Case{"ftp://chat.example/", nullptr},
                          Case{"/releases/x", nullptr}, Case{"chat.example/x", nullptr}, Case{"https://", nullptr},
                          Case{"https://:443/", nullptr}, Case{"https://host:99999/", nullptr}, Case{"", nullptr}}) {
        auto host = https_url_host(c.url);
        if (c.host) {
            EXPECT_EQ(host, std::optional<std::string>(c.host)) << c.url;
        } else {
            EXPECT_FALSE(host) << c.url << " -> " << host.value_or("");
        }
    }
}

// A local TCP port that accepts connections and never says a word.
class SilentServer {
public:
    // Binds loopback with port 0 so the system picks a free port, which getsockname then reads
    // back; any failing step throws.
    SilentServer() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        // The listen backlog lets the system complete connections on its own, while the server
        // never accepts or reads, so a client's handshake gets no reply.
        if (socket_ == INVALID_SOCKET || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(socket_, 4) != 0 || ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen");
        port_ = ntohs(address.sin_port);
    }
    // Closing the listening socket ends the connections that were never accepted.
    ~SilentServer() { ::closesocket(socket_); }
    int port() const { return port_; }

private:
    SOCKET socket_ = INVALID_SOCKET;
    int port_ = 0;
};

TEST(HttpGet, GivesUpOnAServerThatAcceptsAndNeverAnswers) {
    SilentServer server;
    Limits limits;
    // Both time-outs are one second, so the test finishes in seconds instead of waiting for the
    // defaults.
    limits.connect_timeout = std::chrono::seconds(1);
    limits.stall_timeout = std::chrono::seconds(1);
    limits.max_body = 1024;
    // The TLS exchange never gets an answer, so the request must fail instead of hanging.
    auto response = http_get("https://127.0.0.1:" + std::to_string(server.port()) + "/", {}, {}, limits);
    EXPECT_FALSE(response);
}

TEST(HttpGet, RefusesAddressesOtherThanHttps) {
    Limits limits;
    limits.max_body = 1024;
    // Only https is accepted: a plain http address and a file address both fail.
    EXPECT_FALSE(http_get("http://127.0.0.1:9/", {}, {}, limits));
    EXPECT_FALSE(http_get("file:///C:/windows/win.ini", {}, {}, limits));
}

}  // namespace
}  // namespace velna::shell::updater
