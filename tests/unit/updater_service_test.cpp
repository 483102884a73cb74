#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "shell/updater/http.h"
#include "shell/updater/platform.h"
#include "shell/updater/updater_service.h"
#include "update_test_support.h"

namespace velna::shell::updater {
namespace {

using velna::testing::bytes_of;
using velna::testing::read_file;
using velna::testing::run_quietly;
using velna::testing::TempDir;
using velna::testing::write_file;

std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// --- Install --------------------------------------------------------------------

class Install : public ::testing::Test {
protected:
    void SetUp() override {
        exe = dir / "velna-chat";
        old_program = read_file("/bin/true");
        new_program = read_file("/bin/false");
        ASSERT_FALSE(old_program.empty());
        ASSERT_NE(old_program, new_program);
        write_file(exe, old_program);
        ASSERT_EQ(::chmod(exe.c_str(), 0750), 0);
    }

    void expect_untouched() {
        EXPECT_EQ(read_file(exe), old_program);
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"velna-chat"}) << "a temporary file was left";
    }

    TempDir dir;
    std::string exe;
    std::string old_program;
    std::string new_program;
};

TEST_F(Install, ReplacesTheExecutableInOneStep) {
    // A reader that opened the old file keeps reading the old file: the new
    // one arrives by rename, never by writing into the old.
    const int old_fd = ::open(exe.c_str(), O_RDONLY);
    ASSERT_GE(old_fd, 0);

    auto installed = install_package(exe, bytes_of(new_program));
    ASSERT_TRUE(installed) << installed.error().message;

    EXPECT_EQ(read_file(exe), new_program);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"velna-chat"});
    struct stat st {};
    ASSERT_EQ(::stat(exe.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u) << "the old file's permissions are kept";
    EXPECT_FALSE(run_quietly("'" + exe + "'")) << "the new program (false) runs";

    std::string seen(old_program.size(), '\0');
    EXPECT_EQ(::pread(old_fd, seen.data(), seen.size(), 0), static_cast<ssize_t>(seen.size()));
    EXPECT_EQ(seen, old_program);
    ::close(old_fd);
}

TEST_F(Install, RefusesAPackageThatIsNotAProgramForThisMachine) {
    std::string other_machine = new_program;
    other_machine[18] = static_cast<char>(other_machine[18] ^ 0x7f);
    std::string other_class = new_program;
    other_class[4] = other_class[4] == 2 ? 1 : 2;
    for (const std::string& package : {std::string("#!/bin/sh\nexit 0\n"), std::string(), new_program.substr(0, 19),
                                       other_machine, other_class}) {
        EXPECT_FALSE(install_package(exe, bytes_of(package)));
        expect_untouched();
    }
}

TEST_F(Install, UnwritableFolderChangesNothing) {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    bool immutable = false;
    if (::access(dir.path().c_str(), W_OK) == 0) {
        // The superuser writes anywhere a mode allows nothing; an immutable
        // folder stops it too.
        immutable = run_quietly("chattr +i '" + dir.path() + "'");
        if (!immutable) GTEST_SKIP() << "cannot make a folder unwritable for this user";
    }
    auto installed = install_package(exe, bytes_of(new_program));
    if (immutable) {
        ASSERT_TRUE(run_quietly("chattr -i '" + dir.path() + "'"));
    }
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().message.find("cannot be written"), std::string::npos) << installed.error().message;
    expect_untouched();
}

TEST_F(Install, MissingProgramIsAnError) {
    EXPECT_FALSE(install_package(dir / "nothing-here", bytes_of(new_program)));
    expect_untouched();
}

TEST(Platform, NamesTheRunningSystem) {
    EXPECT_EQ(platform_target(), "linux");
    utsname names{};
    ASSERT_EQ(::uname(&names), 0);
    EXPECT_EQ(platform_arch(), names.machine);
    auto self = running_executable();
    ASSERT_TRUE(self) << self.error().message;
    EXPECT_TRUE(std::filesystem::equivalent(self.value(), "/proc/self/exe"));
}

// --- Transfers ------------------------------------------------------------------

TEST(BodySink, KeepsBodiesUpToTheLimitAndRefusesLarger) {
    BodySink sink(10);
    EXPECT_TRUE(sink.append("12345", 5));
    EXPECT_TRUE(sink.append("67890", 5));
    EXPECT_EQ(sink.body().size(), 10u);
    EXPECT_FALSE(sink.too_large());
    EXPECT_FALSE(sink.append("x", 1));
    EXPECT_TRUE(sink.too_large());
    EXPECT_EQ(sink.body().size(), 10u);

    BodySink huge(1);
    EXPECT_FALSE(huge.append("ab", static_cast<std::size_t>(-1) / 2)) << "a size near the maximum is refused, not added";
    EXPECT_TRUE(huge.too_large());
}

TEST(HttpsUrlHost, TakesTheHostOfHttpsAddressesOnly) {
    struct Case {
        const char* url;
        const char* host;  // null: not an https address
    };
    for (const Case& c : {Case{"https://chat.velna.example/api", "chat.velna.example"},
                          Case{"https://Chat.Example:8443/x?y#z", "chat.example"},
                          Case{"https://127.0.0.1:47643/api/chat-app/version/linux/x86_64/1.0.11", "127.0.0.1"},
                          Case{"https://[::1]:9/x", "[::1]"}, Case{"http://chat.example/", nullptr},
                          Case{"ftp://chat.example/", nullptr}, Case{"/releases/x", nullptr},
                          Case{"chat.example/x", nullptr}, Case{"https://", nullptr}, Case{"", nullptr}}) {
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
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 4) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen");
        port_ = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A port nothing listens on.
int closed_port() {
    SilentServer server;
    return server.port();
}

TEST(HttpGet, GivesUpOnAServerThatAcceptsAndNeverAnswers) {
    auto server = std::make_unique<SilentServer>();
    Limits limits;
    limits.connect_timeout = std::chrono::seconds(1);
    limits.stall_timeout = std::chrono::seconds(1);
    limits.max_body = 1024;
    const std::string url = "https://127.0.0.1:" + std::to_string(server->port()) + "/";
    auto transfer = std::async(std::launch::async, [&] { return http_get(url, {}, {}, limits); });
    // Far beyond the limits; a transfer still running then is ended by
    // closing the server, which resets the connection it holds.
    const bool ended = transfer.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!ended) server.reset();
    auto response = transfer.get();
    EXPECT_TRUE(ended) << "the transfer was still running";
    ASSERT_FALSE(response);
    EXPECT_NE(response.error().message.find("Timeout was reached"), std::string::npos) << response.error().message;
}

TEST(HttpGet, RefusesAddressesOtherThanHttps) {
    // A server listens at the http address: only the scheme can refuse it.
    SilentServer server;
    Limits limits;
    limits.connect_timeout = std::chrono::seconds(1);
    limits.stall_timeout = std::chrono::seconds(1);
    limits.max_body = 1024;
    for (const std::string& url : {"http://127.0.0.1:" + std::to_string(server.port()) + "/",
                                  std::string("file:///etc/hostname")}) {
        auto response = http_get(url, {}, {}, limits);
        ASSERT_FALSE(response) << url;
        EXPECT_EQ(response.error().message, "not an https address: " + url);
    }
}

// --- The service ------------------------------------------------------------------

UpdaterConfig good_config(int port) {
    UpdaterConfig config;
    config.endpoints = {"https://127.0.0.1:" + std::to_string(port) +
                        "/api/chat-app/version/{{target}}/{{arch}}/{{current_version}}"};
    config.pubkey = std::string(UPDATE_PUBKEY);
    config.current_version = "1.0.11";
    config.server_origin = "https://127.0.0.1:" + std::to_string(port);
    return config;
}

TEST(UpdaterService, FillsTheEndpointsPlaceholders) {
    EXPECT_EQ(fill_endpoint(std::string(UPDATE_ENDPOINT), "linux", "x86_64", "1.0.11"),
              std::string(SERVER_ORIGIN) + "/api/chat-app/version/linux/x86_64/1.0.11");
}

TEST(UpdaterService, BuildRefusesAnUnusableConfiguration) {
    const int port = closed_port();
    ASSERT_TRUE(make_updater_service(good_config(port))->build());

    struct Case {
        const char* what;
        void (*spoil)(UpdaterConfig&);
    };
    const Case cases[] = {
        {"key not base64", [](UpdaterConfig& c) { c.pubkey = "not a key"; }},
        {"key line only", [](UpdaterConfig& c) { c.pubkey = velna::testing::base64("RWQ="); }},
        {"no key", [](UpdaterConfig& c) { c.pubkey.clear(); }},
        {"version not SemVer", [](UpdaterConfig& c) { c.current_version = "1.0"; }},
        {"no endpoint", [](UpdaterConfig& c) { c.endpoints.clear(); }},
        {"endpoint over http", [](UpdaterConfig& c) { c.endpoints = {"http://127.0.0.1/{{target}}"}; }},
        {"extra certificate without a usable origin",
         [](UpdaterConfig& c) {
             c.server_cert_pem = "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n";
             c.server_origin = "chat.example";
         }},
    };
    for (const auto& c : cases) {
        UpdaterConfig config = good_config(port);
        c.spoil(config);
        EXPECT_FALSE(make_updater_service(config)->build()) << c.what;
    }
}

TEST(UpdaterService, UnreachableServerIsAnErrorAndChangesNothing) {
    TempDir dir;
    const std::string exe = dir / "velna-chat";
    const std::string program = read_file("/bin/true");
    write_file(exe, program);
    const int port = closed_port();
    auto service = make_updater_service(good_config(port), Limits{}, exe);
    auto updater = service->build();
    ASSERT_TRUE(updater) << updater.error().message;

    EXPECT_FALSE(updater.value()->check());

    Update update;
    update.version = "1.0.12";
    update.url = "https://127.0.0.1:" + std::to_string(port) + "/velna-chat";
    update.signature = velna::testing::fake_signature_file('s');
    EXPECT_FALSE(updater.value()->download_and_install(update));
    update.signature = "not a signature";
    EXPECT_FALSE(updater.value()->download_and_install(update));
    EXPECT_EQ(read_file(exe), program);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"velna-chat"});
}

}  // namespace
}  // namespace velna::shell::updater
