// The updater's transfers against a local HTTPS server that answers, but
// slower than any real network: a trickle must not hold a check or a
// download (and the install lock behind it) for ever.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "shell/updater/http.h"
#include "update_test_support.h"

namespace velna::shell::updater {
namespace {

using velna::testing::read_file;
using velna::testing::run_quietly;
using velna::testing::TempDir;
using velna::testing::write_file;

// Answers every GET with a large body sent `chunk` bytes at a time, one
// chunk every `pause` seconds, until the client goes away. Python's
// standard library, with a certificate made by openssl for 127.0.0.1.
constexpr char TRICKLE_SERVER[] = R"PY(
import http.server, socket, ssl, sys, time
cert, key, port_file, chunk, pause = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), float(sys.argv[5])
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(64 * 1024 * 1024))
        self.end_headers()
        try:
            while True:
                self.wfile.write(b"x" * chunk)
                self.wfile.flush()
                time.sleep(pause)
        except OSError:
            pass
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
)PY";

class TrickleServer {
public:
    TrickleServer(int chunk, double pause) {
        const std::string cert = dir_ / "cert.pem";
        const std::string key = dir_ / "key.pem";
        if (!run_quietly("openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj /CN=127.0.0.1 "
                         "-addext subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert + "'"))
            throw std::runtime_error("openssl cannot make a certificate");
        cert_pem_ = read_file(cert);
        const std::string script = dir_ / "trickle.py";
        write_file(script, TRICKLE_SERVER);
        const std::string port_file = dir_ / "port";
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            // The server goes with the test, even when the test dies before
            // its destructor runs: an orphan would serve for ever and hold
            // the test runner's output open.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            ::execl("/usr/bin/python3", "python3", script.c_str(), cert.c_str(), key.c_str(), port_file.c_str(),
                    std::to_string(chunk).c_str(), std::to_string(pause).c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 300 && port_ == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const std::string text = read_file(port_file);
            if (!text.empty()) port_ = std::stoi(text);
        }
        if (port_ == 0) throw std::runtime_error("the trickle server did not start");
    }
    ~TrickleServer() { stop(); }

    // Ends the server, which closes every connection it holds.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/velna-chat"; }
    TlsTrust trust() const { return TlsTrust{"127.0.0.1", cert_pem_}; }

private:
    TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string cert_pem_;
};

// http_get on a thread of its own; a transfer that is still running after
// a generous wait is ended by stopping the server, and reported.
Result<Response> get_within(TrickleServer& server, const Limits& limits, std::chrono::seconds wait,
                            bool& ended_by_itself) {
    auto transfer = std::async(std::launch::async, [&] { return http_get(server.url(), {}, server.trust(), limits); });
    ended_by_itself = transfer.wait_for(wait) == std::future_status::ready;
    if (!ended_by_itself) server.stop();
    return transfer.get();
}

TEST(Transfer, ATrickleBelowTheMinimumSpeedIsAbandoned) {
    // 64 bytes a second: above "no byte at all", far below any network a
    // download could finish on.
    TrickleServer server(64, 1.0);
    Limits limits;
    limits.max_body = 64 * 1024 * 1024;
    limits.stall_timeout = std::chrono::seconds(2);
    limits.total_timeout = std::chrono::seconds(600);
    bool ended = false;
    auto response = get_within(server, limits, std::chrono::seconds(60), ended);
    EXPECT_TRUE(ended) << "the transfer was still running";
    EXPECT_FALSE(response);
}

TEST(Transfer, ATransferIsAbandonedAfterItsTotalTime) {
    // Fast enough for the minimum speed, but it would take hours.
    TrickleServer server(8 * 1024, 0.5);
    Limits limits;
    limits.max_body = 64 * 1024 * 1024;
    limits.total_timeout = std::chrono::seconds(3);
    bool ended = false;
    auto response = get_within(server, limits, std::chrono::seconds(60), ended);
    EXPECT_TRUE(ended) << "the transfer was still running";
    EXPECT_FALSE(response);
}

TEST(Transfer, DefaultLimitsEndEveryTransferWithinMinutes) {
    const Limits limits;
    EXPECT_GT(limits.total_timeout.count(), 0);
    EXPECT_LE(limits.total_timeout, std::chrono::minutes(30));
    EXPECT_GE(limits.min_speed, 1024u) << "bytes per second";
}

}  // namespace
}  // namespace velna::shell::updater
