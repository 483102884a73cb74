// The single-instance service: the hand-over encoding, and real processes
// (tests/shell/si_probe) claiming the same identifier in a private runtime
// folder each.
#include "shell/gtk/single_instance.h"

#include <fcntl.h>
#include <glib.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The process environment, read by Env to build each probe's environment from the test's own.
extern char** environ;

namespace {

namespace si = velna::shell::gtk;
namespace fs = std::filesystem;
using si::detail::DecodeStatus;
using si::detail::Handover;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Deadlines only bound a wait for something that is expected to happen; they
// are generous so that a loaded machine or a sanitizer build does not fail.
constexpr auto kGenerous = 30s;

// The path of the si_probe program that every Probe starts, taken from the SI_PROBE_PATH macro.
const std::string kProbe = SI_PROBE_PATH;

// The four bytes of v, most significant first, for hand-built lengths and counts; for example
// be32(12) gives the bytes 00 00 00 0C.
std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// Encodes through the library and records a test failure if it refuses; it then returns an empty
// string, so the caller's own checks fail instead of the test crashing on an empty optional.
std::string encoded(const std::vector<std::string>& args, const std::string& cwd) {
    auto bytes = si::detail::encode_handover(args, cwd);
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or("");
}

// ---------------------------------------------------------------------------
// Identifier and encoding

TEST(SingleInstanceIdentifier, AcceptsOnlyReverseDomainNamesThatStayOneFolder) {
    struct Case {
        std::string id;
        bool valid;
    };
    // 255 characters pass and 256 fail, which pins the bound exactly. Empty, dot-only, slashed,
    // leading, trailing or doubled dots, a space, non-ASCII bytes, a newline and an embedded NUL
    // are each refused. The length-10 constructor keeps the NUL, which a C string would cut off.
    const Case cases[] = {
        {"com.velna.chat", true},
        {"fr.velna-chat.app_2", true},
        {"a", true},
        {std::string(255, 'a'), true},
        {std::string(256, 'a'), false},
        {"", false},
        {".", false},
        {"..", false},
        {"../etc", false},
        {"com/velna", false},
        {"com..velna", false},
        {".velna", false},
        {"velna.", false},
        {"velna chat", false},
        {"v\xc3\xa9lna.chat", false},
        {"velna\nchat", false},
        {std::string("velna\0chat", 10), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(si::detail::is_valid_identifier(c.id), c.valid) << "identifier: " << c.id;
}

TEST(SingleInstanceEncoding, RoundTripsAnyBytes) {
    // The cases cover no arguments with an empty folder, one empty argument with "/", and
    // arguments holding spaces, a newline, an empty string, UTF-8, an embedded NUL and bytes that
    // are not UTF-8.
    const Handover cases[] = {
        {{}, ""},
        {{""}, "/"},
        {{"/usr/bin/velna-chat", "with space", "line\nbreak", "", "\xc3\xa9\xe2\x80\x94\xc3\xbc \xe2\x9c\x93",
          std::string("nul\0inside", 10), "\xff\xfe not utf-8", "--minimized"},
         "/tmp/dossier \xc3\xa9t\xc3\xa9"},
    };
    for (const auto& c : cases) {
        Handover out;
        ASSERT_EQ(si::detail::decode_handover(encoded(c.args, c.cwd), out), DecodeStatus::Complete);
        EXPECT_EQ(out, c);
    }
}

TEST(SingleInstanceEncoding, EveryProperPrefixNeedsMore) {
    // Every length from zero to one byte short of the whole message, the empty input included,
    // must read as incomplete rather than malformed, because a reader may receive a valid message
    // in any number of pieces.
    const std::string message = encoded({"prog", "a b", ""}, "/home/x");
    for (std::size_t n = 0; n < message.size(); ++n) {
        Handover out;
        EXPECT_EQ(si::detail::decode_handover(std::string_view(message).substr(0, n), out),
                  DecodeStatus::NeedMore)
            << "prefix of " << n << " bytes";
    }
}

TEST(SingleInstanceEncoding, RejectsMalformedMessages) {
    const std::string valid = encoded({"prog", "arg"}, "/cwd");
    // The five bytes that open a message as these cases build it: the magic that the "wrong magic"
    // cases change, then the version byte at offset 4, which with_byte(4, 2) alters.
    const std::string header = "VLSI\x01";
    // A copy of the valid message with one byte replaced, so only that field is wrong.
    auto with_byte = [&](std::size_t at, char value) {
        std::string m = valid;
        m[at] = value;
        return m;
    };
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The hand-built bodies follow the layout the cases imply: after the header comes a big-endian
    // body length, then an argument count, then each argument as a length and its bytes, then the
    // folder's length and bytes. For example 13, 1, 50, "x", 0 is a 13-byte body whose one
    // argument claims 50 bytes.
    const Case cases[] = {
        {"wrong first byte", "X"},
        {"wrong magic seen early", "VLSX"},
        {"unknown version", with_byte(4, 2)},
        {"body longer than the cap", header + be32(0xfffffff0u)},
        {"body too short for its counts", header + be32(4) + be32(0)},
        {"more arguments than the body can hold", header + be32(12) + be32(1000) + be32(0) + be32(0)},
        {"argument overrunning the body", header + be32(13) + be32(1) + be32(50) + "x" + be32(0)},
        {"working directory missing", header + be32(8) + be32(1) + be32(0)},
        {"bytes left inside the body", header + be32(9) + be32(0) + be32(0) + "z"},
        {"bytes after the message", valid + "x"},
    };
    // Each case must read as Malformed, not NeedMore, including the one-byte and four-byte inputs
    // and the over-cap length that arrives with no body, so a bad client is dropped at once
    // instead of being waited on.
    for (const auto& c : cases) {
        Handover out;
        EXPECT_EQ(si::detail::decode_handover(c.bytes, out), DecodeStatus::Malformed) << c.name;
    }
}

TEST(SingleInstanceEncoding, CapIsTheSameForSenderAndReceiver) {
    // A message with one empty argument and an empty folder is everything except the argument's
    // bytes; the cap minus this size is the largest argument that still fits exactly.
    const std::size_t overhead = encoded({""}, "").size();
    const std::string at_cap(si::detail::kMaxHandoverBytes - overhead, 'a');
    Handover out;
    // The largest message the sender will produce must decode, so the receiver's cap is not below
    // the sender's.
    ASSERT_EQ(si::detail::decode_handover(encoded({at_cap}, ""), out), DecodeStatus::Complete);
    EXPECT_EQ(out.args.at(0).size(), at_cap.size());
    // One byte more, whether in the argument or in the folder, must be refused by the encoder, so
    // the sender's cap is not above the receiver's.
    EXPECT_FALSE(si::detail::encode_handover({at_cap + "a"}, "").has_value());
    EXPECT_FALSE(si::detail::encode_handover({at_cap}, "x").has_value());
}

// ---------------------------------------------------------------------------
// Real processes

class TempDir {
public:
    // Makes a fresh folder with mkdtemp and keeps its canonical path, with any symlink in the
    // temporary folder's path resolved, so later comparisons with a probe's working directory use
    // the same form.
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "velna-si-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, which is why the string's own buffer is passed.
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = fs::canonical(pattern);
    }
    // Removal errors are ignored so that the destructor never throws; remove_all also takes
    // whatever files the probes left behind.
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

class Env {
public:
    // The test's own environment without the variables that decide where the
    // claim lives or whether a session bus is reachable.
    Env() {
        // Copies every NAME=VALUE pair of the test's environment; an entry without '=' is skipped.
        for (char** e = environ; *e != nullptr; ++e) {
            std::string entry = *e;
            auto eq = entry.find('=');
            if (eq != std::string::npos) vars_[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        // Without these, a probe uses the runtime folder the fixture sets and reaches no session
        // bus unless a case sets one.
        for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "DBUS_SESSION_BUS_ADDRESS"})
            vars_.erase(name);
    }
    void set(const std::string& name, const std::string& value) { vars_[name] = value; }
    void unset(const std::string& name) { vars_.erase(name); }
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        for (const auto& [k, v] : vars_) out.push_back(k + "=" + v);
        return out;
    }

private:
    std::map<std::string, std::string> vars_;
};

// Pointers into the strings' own buffers, ended by a null pointer as exec-style calls expect; they
// stay valid only while `strings` lives unchanged.
std::vector<char*> c_array(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// One si_probe child process, started with its output on a pipe and reaped by this object, which
// kills it in the destructor if it was never waited for.
class Probe {
public:
    Probe(std::vector<std::string> argv, const Env& env, const fs::path& cwd, int stdin_fd = -1)
        : argv_(std::move(argv)) {
        // A copy is made because c_array hands out mutable pointers into its strings; argv_ keeps
        // the arguments as given, for tests that compare them with what was handed over.
        std::vector<std::string> argv_copy = argv_;
        std::vector<std::string> envs = env.entries();
        auto cargv = c_array(argv_copy);
        auto cenv = c_array(envs);
        // GLib does not reap the child, so wait_exit can collect its status with waitpid. Without
        // a given stdin the child reads /dev/null, so --wait-stdin returns at once.
        auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD |
                                              (stdin_fd < 0 ? G_SPAWN_STDIN_FROM_DEV_NULL : 0));
        GError* error = nullptr;
        // Stdin comes from stdin_fd when one is given. Stdout is piped into out_ because its pipe
        // pointer is passed, while stderr stays the test's own, so a probe's messages appear in
        // the test log.
        if (!g_spawn_async_with_pipes_and_fds(cwd.c_str(), cargv.data(), cenv.data(), flags, nullptr, nullptr,
                                              stdin_fd, -1, -1, nullptr, nullptr, 0, &pid_, nullptr, &out_,
                                              nullptr, &error)) {
            std::string message = error->message;
            g_error_free(error);
            throw std::runtime_error("cannot start the probe: " + message);
        }
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;
    // A probe that was never waited for is killed and reaped here, so an assertion that ends a
    // test early leaves no process behind holding the claim.
    ~Probe() {
        if (!status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }

    const std::vector<std::string>& argv() const { return argv_; }
    pid_t pid() const { return pid_; }

    // The next line of the probe's output, or a marker saying why there is none.
    std::string read_line() {
        // Each call has its own 30-second deadline; bytes after the newline stay in buffer_ for
        // the next call.
        const auto deadline = Clock::now() + kGenerous;
        for (;;) {
            auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // The angle-bracket markers can never equal an expected line such as "first", so the
            // assertion fails and shows the reason.
            if (left <= 0ms) return "<no line in time>";
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return "<poll failed>";
            char chunk[512];
            ssize_t n = read(out_, chunk, sizeof chunk);
            // A zero-byte read means the probe closed its output, for example by exiting without
            // printing a line.
            if (n == 0) return "<end of output>";
            if (n > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // The wait status, or nullopt when the probe is still running at the deadline.
    std::optional<int> wait_exit() {
        // Polls waitpid with WNOHANG every 5 ms instead of blocking, so a hung probe costs at most
        // the deadline. Once the status is collected it is kept, later calls return it at once,
        // and the destructor no longer kills the process.
        const auto deadline = Clock::now() + kGenerous;
        while (!status_) {
            int status = 0;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) status_ = status;
            else if (Clock::now() >= deadline) break;
            else std::this_thread::sleep_for(5ms);
        }
        return status_;
    }

    void send_signal(int sig) { kill(pid_, sig); }

private:
    std::vector<std::string> argv_;
    GPid pid_ = 0;
    int out_ = -1;
    std::string buffer_;
    std::optional<int> status_;
};

// A missing status, meaning the probe was still running, never counts as an exit or as a signal.
bool exited_with(const std::optional<int>& status, int code) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

bool killed_by(const std::optional<int>& status, int sig) {
    return status && WIFSIGNALED(*status) && WTERMSIG(*status) == sig;
}

// Decodes each msg-N.bin and orders the messages by N through the map, so they come in the order
// the first process received them. The prefix test skips ".msg-N" files, which are still being
// written before the rename. stoi reads the leading digits, so "msg-12.bin" gives 12.
std::vector<Handover> read_records(const fs::path& dir) {
    std::map<int, Handover> by_number;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("msg-", 0) != 0) continue;
        gchar* contents = nullptr;
        gsize length = 0;
        // A file that cannot be read is skipped; the next poll in wait_records tries it again.
        if (!g_file_get_contents(entry.path().c_str(), &contents, &length, nullptr)) continue;
        Handover h;
        EXPECT_EQ(si::detail::decode_handover(std::string_view(contents, length), h), DecodeStatus::Complete);
        g_free(contents);
        by_number[std::stoi(name.substr(4))] = h;
    }
    std::vector<Handover> out;
    for (auto& [n, h] : by_number) out.push_back(std::move(h));
    return out;
}

// Waits until at least `count` messages were recorded, then returns them all.
std::vector<Handover> wait_records(const fs::path& dir, std::size_t count) {
    // Rereads the whole folder every 10 ms. At the deadline it returns whatever is there and
    // leaves the count check to the caller's assertion.
    const auto deadline = Clock::now() + kGenerous;
    while (read_records(dir).size() < count && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    return read_records(dir);
}

// Each test gets its own temporary folder, a private "run" folder set as XDG_RUNTIME_DIR, a home
// folder inside the temporary folder, and an identifier made from the test's name.
class SingleInstanceProcess : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_ = tmp_.path() / "run";
        fs::create_directories(runtime_);
        // owner_all alone gives mode 0700, so the runtime folder is private to the user, as a
        // session's runtime folder is.
        fs::permissions(runtime_, fs::perms::owner_all);
        env_.set("XDG_RUNTIME_DIR", runtime_.string());
        env_.set("HOME", (tmp_.path() / "home").string());
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Characters that are not alphanumeric become '_' so the identifier stays valid; a
        // parameterized name such as "Test/no_session_bus" would otherwise hold a slash.
        for (char& c : name)
            if (!g_ascii_isalnum(c)) c = '_';
        id_ = "org.velna.test." + name;
    }

    fs::path record_dir(const std::string& name) {
        fs::path dir = tmp_.path() / name;
        fs::create_directories(dir);
        return dir;
    }

    // Builds the probe path, --id, the options, then "--" and the extras; the probe stops reading
    // options at "--", so an extra such as "--minimized" is only carried along.
    std::vector<std::string> probe_args(std::vector<std::string> options,
                                        const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv{kProbe, "--id", id_};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back("--");
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }

    // Where the first process serves under the default runtime folder; tests that move
    // XDG_RUNTIME_DIR check their own path instead.
    fs::path socket_path() const { return runtime_ / id_ / "instance.sock"; }

    TempDir tmp_;
    fs::path runtime_;
    Env env_;
    std::string id_;
};

// One environment for the hand-over test: the session bus address to set, and whether the runtime
// folder is too long for a socket address or absent altogether.
struct EnvCase {
    const char* name;
    const char* session_bus;  // nullptr: no DBUS_SESSION_BUS_ADDRESS at all
    bool long_runtime_dir;
    bool no_runtime_dir;
};

// Lets gtest print a case by its name instead of as raw bytes.
void PrintTo(const EnvCase& c, std::ostream* os) { *os << c.name; }

class SingleInstanceHandover : public SingleInstanceProcess,
                               public ::testing::WithParamInterface<EnvCase> {};

TEST_P(SingleInstanceHandover, SecondProcessHandsOverItsExactArgumentsAndFolder) {
    const EnvCase& c = GetParam();
    if (c.session_bus != nullptr) env_.set("DBUS_SESSION_BUS_ADDRESS", c.session_bus);
    fs::path claim_home = runtime_;
    // Two 60-character levels push the socket's full path past the 108 bytes a Linux sockaddr_un
    // path holds, and hand-over must still work.
    if (c.long_runtime_dir) {
        claim_home = runtime_ / std::string(60, 'r') / std::string(60, 'u');
        fs::create_directories(claim_home);
        env_.set("XDG_RUNTIME_DIR", claim_home.string());
    }
    // Without XDG_RUNTIME_DIR the claim's folder must land under XDG_CACHE_HOME, as the check on
    // the socket's location at the end of the test confirms.
    if (c.no_runtime_dir) {
        claim_home = tmp_.path() / "cache";
        env_.unset("XDG_RUNTIME_DIR");
        env_.set("XDG_CACHE_HOME", claim_home.string());
    }
    const fs::path rec = record_dir("rec");
    Probe first(probe_args({"--record", rec.string()}), env_, tmp_.path());
    ASSERT_EQ(first.read_line(), "first");

    // A folder name with a space and non-ASCII bytes, so the working directory must travel as
    // exact bytes.
    fs::path cwd = tmp_.path() / "dossier partag\xc3\xa9";
    fs::create_directories(cwd);
    Probe second(probe_args({}, {"with space", "line\nbreak", "", "\xc3\xa9\xe2\x80\x94\xc3\xbc \xe2\x9c\x93",
                                 "\xff\xfe", "--minimized"}),
                 env_, cwd);
    EXPECT_EQ(second.read_line(), "handed-over");
    EXPECT_TRUE(exited_with(second.wait_exit(), 0));

    auto records = wait_records(rec, 1);
    ASSERT_EQ(records.size(), 1u);
    // The recorded message must be the second probe's whole argv, its own path and options
    // included, together with its exact folder.
    EXPECT_EQ(records[0], (Handover{second.argv(), cwd.string()}));
    // symlink_status tests the socket file itself, without following it.
    EXPECT_TRUE(fs::exists(fs::symlink_status(claim_home / id_ / "instance.sock")));

    // SIGTERM makes the first probe leave its main loop and exit with status 0.
    first.send_signal(SIGTERM);
    EXPECT_TRUE(exited_with(first.wait_exit(), 0));
}

INSTANTIATE_TEST_SUITE_P(
    Environments, SingleInstanceHandover,
    ::testing::Values(EnvCase{"no_session_bus", nullptr, false, false},
                      EnvCase{"unreachable_session_bus", "unix:path=/nonexistent/velna-bus", false, false},
                      EnvCase{"runtime_path_too_long_for_a_socket_address", nullptr, true, false},
                      EnvCase{"no_runtime_dir_uses_glib_fallback", nullptr, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SingleInstanceProcess, SimultaneousStartsLeaveExactlyOneFirst) {
    constexpr int kProcesses = 8;
    const fs::path rec = record_dir("rec");
    // All eight probes share the read end as stdin and block reading it until the write end
    // closes, so they all race to claim at the same moment.
    int gate[2];
    // O_CLOEXEC keeps the write end out of the probes; a probe that held it would never see the
    // end of its input.
    ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
    std::vector<std::unique_ptr<Probe>> probes;
    for (int i = 0; i < kProcesses; ++i)
        probes.push_back(std::make_unique<Probe>(
            probe_args({"--record", rec.string(), "--wait-stdin"}, {"n=" + std::to_string(i)}), env_,
            tmp_.path(), gate[0]));
    close(gate[0]);
    close(gate[1]);  // every probe sees the end of its input at once

    std::vector<Probe*> firsts;
    std::set<std::vector<std::string>> handed_over;
    for (auto& p : probes) {
        // Reads the probes in start order; a probe that handed over must also have exited with
        // status 0.
        std::string line = p->read_line();
        if (line == "first") {
            firsts.push_back(p.get());
        } else {
            EXPECT_EQ(line, "handed-over");
            EXPECT_TRUE(exited_with(p->wait_exit(), 0));
            handed_over.insert(p->argv());
        }
    }
    ASSERT_EQ(firsts.size(), 1u);
    // Exactly one probe claims, and its records hold each other probe's argv once. They are
    // compared as sets because the arrival order is not fixed, and every folder is the shared
    // temporary folder.
    auto records = wait_records(rec, kProcesses - 1);
    std::set<std::vector<std::string>> received;
    for (const auto& r : records) {
        received.insert(r.args);
        EXPECT_EQ(r.cwd, tmp_.path().string());
    }
    EXPECT_EQ(records.size(), static_cast<std::size_t>(kProcesses - 1));
    EXPECT_EQ(received, handed_over);
}

// How the first process ends: SIGKILL, abort() right after claiming, or SIGTERM through its main
// loop.
enum class Ending { Killed, Aborted, Terminated };

struct EndCase {
    const char* name;
    Ending ending;
    // Whether the socket file is expected on disk after that ending; among these cases only the
    // SIGTERM exit removes it.
    bool socket_file_left;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class SingleInstanceAfterFirstEnds : public SingleInstanceProcess,
                                     public ::testing::WithParamInterface<EndCase> {};

TEST_P(SingleInstanceAfterFirstEnds, NextStartBecomesFirstAndServes) {
    const EndCase& c = GetParam();
    {
        // The old probe lives only in this block, so its object is destroyed before the next
        // start.
        std::vector<std::string> options{"--record", record_dir("old").string()};
        if (c.ending == Ending::Aborted) options.push_back("--abort-after-claim");
        Probe old(probe_args(options), env_, tmp_.path());
        ASSERT_EQ(old.read_line(), "first");
        if (c.ending == Ending::Killed) old.send_signal(SIGKILL);
        if (c.ending == Ending::Terminated) old.send_signal(SIGTERM);
        auto status = old.wait_exit();
        switch (c.ending) {
        case Ending::Killed: EXPECT_TRUE(killed_by(status, SIGKILL)); break;
        case Ending::Aborted: EXPECT_TRUE(killed_by(status, SIGABRT)); break;
        case Ending::Terminated: EXPECT_TRUE(exited_with(status, 0)); break;
        }
    }
    // An ending by signal leaves a stale socket file, and the next start must take over in spite
    // of it.
    EXPECT_EQ(fs::exists(fs::symlink_status(socket_path())), c.socket_file_left);

    const fs::path rec = record_dir("new");
    Probe next(probe_args({"--record", rec.string()}), env_, tmp_.path());
    ASSERT_EQ(next.read_line(), "first");
    // A later start that gets handed over proves the new first really serves, not merely that it
    // claimed.
    Probe later(probe_args({}, {"later"}), env_, tmp_.path());
    EXPECT_EQ(later.read_line(), "handed-over");
    EXPECT_TRUE(exited_with(later.wait_exit(), 0));
    auto records = wait_records(rec, 1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].args, later.argv());
}

INSTANTIATE_TEST_SUITE_P(Endings, SingleInstanceAfterFirstEnds,
                         ::testing::Values(EndCase{"killed", Ending::Killed, true},
                                           EndCase{"aborted", Ending::Aborted, true},
                                           EndCase{"terminated", Ending::Terminated, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SingleInstanceProcess, ReleasedClaimPassesToTheNextStartWhileTheOldProcessRuns) {
    const fs::path old_rec = record_dir("old");
    const fs::path new_rec = record_dir("new");
    Probe old(probe_args({"--record", old_rec.string(), "--release-on-usr1"}), env_, tmp_.path());
    ASSERT_EQ(old.read_line(), "first");
    // SIGUSR1 makes the probe release its claim while it keeps running; it prints "released" only
    // after release returns.
    old.send_signal(SIGUSR1);
    ASSERT_EQ(old.read_line(), "released");

    Probe next(probe_args({"--record", new_rec.string()}), env_, tmp_.path());
    ASSERT_EQ(next.read_line(), "first");
    // The old process ending afterwards must leave the new claim intact.
    old.send_signal(SIGTERM);
    EXPECT_TRUE(exited_with(old.wait_exit(), 0));

    Probe later(probe_args({}, {"later"}), env_, tmp_.path());
    EXPECT_EQ(later.read_line(), "handed-over");
    EXPECT_TRUE(exited_with(later.wait_exit(), 0));
    EXPECT_EQ(wait_records(new_rec, 1).size(), 1u);
    // Nothing reached the old process after its release, so the later message went only to the new
    // first.
    EXPECT_TRUE(read_records(old_rec).empty());
}

// A raw Unix stream connection that bypasses the library, or -1 if the connection fails. Because
// addr starts zeroed and at most size - 1 bytes are copied, the path always ends in a zero byte.
int connect_to(const fs::path& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST_F(SingleInstanceProcess, MisbehavingClientsAreDroppedWithoutStoppingTheFirst) {
    const fs::path rec = record_dir("rec");
    Probe first(probe_args({"--record", rec.string()}), env_, tmp_.path());
    ASSERT_EQ(first.read_line(), "first");

    // A well-formed message the first could deliver, used as the base for the broken variants.
    const std::string valid = encoded({"forged"}, "/");
    struct Client {
        const char* name;
        std::string bytes;
        bool close_after_sending;
    };
    // Each client breaks the protocol in a different way. The first must close the ones left open
    // by itself; the others are already gone.
    const Client clients[] = {
        {"silent", "", false},
        {"garbage", "GET / HTTP/1.1\r\n\r\n", false},
        {"unknown version", "VLSI\x02" + valid.substr(5), false},
        {"announces more than the cap", "VLSI\x01" + be32(0xfffffff0u), false},
        {"truncated then silent", valid.substr(0, valid.size() - 3), false},
        {"truncated then gone", valid.substr(0, valid.size() - 3), true},
        {"valid message with trailing bytes", valid + "!", false},
        // Usually gone before the acknowledgement is written, which must not
        // kill the first with SIGPIPE.
        {"valid message then gone", encoded({"gone"}, "/"), true},
    };
    std::vector<std::pair<const char*, int>> open_clients;
    for (const auto& c : clients) {
        int fd = connect_to(socket_path());
        ASSERT_GE(fd, 0) << c.name;
        if (!c.bytes.empty()) {
            // MSG_NOSIGNAL means a first that has already closed the connection yields an error
            // instead of killing the test with SIGPIPE; the whole buffer must go in one send.
            ASSERT_EQ(send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(c.bytes.size()));
        }
        if (c.close_after_sending) close(fd);
        else open_clients.emplace_back(c.name, fd);
    }

    // A real start after all the bad clients must still be served, so none of them held the first
    // up.
    Probe second(probe_args({}, {"real"}), env_, tmp_.path());
    EXPECT_EQ(second.read_line(), "handed-over");
    EXPECT_TRUE(exited_with(second.wait_exit(), 0));

    // Each bad client is eventually disconnected, and never acknowledged.
    for (auto [name, fd] : open_clients) {
        pollfd p{fd, POLLIN, 0};
        // The connection becoming readable within the deadline means the first closed or reset it.
        ASSERT_EQ(poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kGenerous).count())), 1) << name;
        // A reset instead of an orderly end when unread bytes were left.
        char byte;
        // A return of 0 (an orderly end) or -1 (a reset) both pass; 1 would mean the first
        // answered a bad client.
        EXPECT_LE(recv(fd, &byte, 1, 0), 0) << name;
        close(fd);
    }
    auto records = wait_records(rec, 1);
    // The "gone" client sent a valid message, which is recorded only if it was read before the
    // close, so it is removed before counting.
    std::erase_if(records, [](const Handover& h) { return h.args == std::vector<std::string>{"gone"}; });
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].args, second.argv());
}

TEST_F(SingleInstanceProcess, PeerOfAnotherUserIsNeverServed) {
    // The continuous integration runs as root, where this always runs; only
    // a developer's own account cannot be another user.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    const fs::path rec = record_dir("rec");
    Probe first(probe_args({"--record", rec.string()}), env_, tmp_.path());
    ASSERT_EQ(first.read_line(), "first");
    // Opens the way to the socket, which the private folder normally closes.
    for (const fs::path& p : {tmp_.path(), runtime_, runtime_ / id_}) ASSERT_EQ(chmod(p.c_str(), 0711), 0);
    // Mode 0711 lets other users pass through the folders without listing them, and 0777 lets them
    // connect to the socket, so only the first process's own check of the peer can turn the
    // connection away.
    ASSERT_EQ(chmod(socket_path().c_str(), 0777), 0);

    const std::string message = encoded({"intruder"}, "/");
    const std::string path = socket_path().string();
    // A forked child makes the connection, so the permanent drop of root's privileges affects only
    // the child.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit codes: 0 dropped unanswered (end or reset, possibly before
        // the message could be sent), 1 answered, 2 could not connect, 3 no
        // answer at all, 4 could not become the other user ("nobody"), with
        // none of root's groups and no way back.
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
            setresuid(65534, 65534, 65534) != 0 || getuid() != 65534 || geteuid() != 65534 || setuid(0) == 0)
            _exit(4);
        int fd = connect_to(path);
        if (fd < 0) _exit(2);
        if (send(fd, message.data(), message.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(message.size()))
            _exit(0);
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20000) != 1) _exit(3);
        char byte;
        _exit(recv(fd, &byte, 1, 0) == 1 ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Statuses 4 and 2 mean the test's own setup failed, not the first; they are reported
    // separately so they are not taken for the first's answer.
    ASSERT_FALSE(exited_with(status, 4)) << "the child could not drop root's privileges";
    ASSERT_FALSE(exited_with(status, 2)) << "the child could not reach the socket as another user";
    EXPECT_TRUE(exited_with(status, 0)) << "child status " << status << " (1: it was answered)";

    // A real start afterwards must still be handed over and be the only record, so the other
    // user's message was never delivered.
    Probe second(probe_args({}, {"real"}), env_, tmp_.path());
    EXPECT_EQ(second.read_line(), "handed-over");
    auto records = wait_records(rec, 1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].args, second.argv());
}

TEST_F(SingleInstanceProcess, LaterStartHandsOverWhileTheFirstsLoopNeverRuns) {
    // A first process busy in its setup (a loaded machine at logon) does not
    // run its main loop for a long while; it is alive, so a later start must
    // still hand over and end with status 0.
    Probe busy(probe_args({"--hang"}), env_, tmp_.path());
    ASSERT_EQ(busy.read_line(), "first");
    // With only one second allowed, the hand-over must not depend on the first's main loop ever
    // running.
    Probe later(probe_args({"--timeout-ms", "1000"}), env_, tmp_.path());
    EXPECT_EQ(later.read_line(), "handed-over");
    EXPECT_TRUE(exited_with(later.wait_exit(), 0));
}

// Two ways the claim can be held with nobody answering: a stopped first process, or a bare lock
// taken by the test.
enum class Holder { ProcessThatNeverServes, LockWithoutSocket };

class SingleInstanceUnresponsiveFirst : public SingleInstanceProcess,
                                        public ::testing::WithParamInterface<Holder> {};

TEST_P(SingleInstanceUnresponsiveFirst, LaterStartFailsInsteadOfStartingASecondInstance) {
    std::unique_ptr<Probe> hung;
    int lock_fd = -1;
    if (GetParam() == Holder::ProcessThatNeverServes) {
        // Stopped: it holds the lock and its socket, and answers nothing.
        hung = std::make_unique<Probe>(probe_args({"--hang"}), env_, tmp_.path());
        ASSERT_EQ(hung->read_line(), "first");
        // SIGSTOP freezes the probe with its lock and socket still held; the Probe destructor's
        // SIGKILL still ends a stopped process.
        ASSERT_EQ(kill(hung->pid(), SIGSTOP), 0);
    } else {
        // The folder is made private like the claim's own, and the lock is held with flock, so a
        // start finds the lock taken and no socket to hand over through.
        fs::create_directory(runtime_ / id_);
        fs::permissions(runtime_ / id_, fs::perms::owner_all);
        lock_fd = open((runtime_ / id_ / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(lock_fd, 0);
        ASSERT_EQ(flock(lock_fd, LOCK_EX), 0);
    }

    // The later start must give up within its one-second timeout with an error line and status 3,
    // instead of becoming a second first.
    Probe later(probe_args({"--timeout-ms", "1000"}), env_, tmp_.path());
    std::string line = later.read_line();
    EXPECT_EQ(line.rfind("error ", 0), 0u) << line;
    EXPECT_TRUE(exited_with(later.wait_exit(), 3));
    // Closing the descriptor releases the flock.
    if (lock_fd >= 0) close(lock_fd);
}

INSTANTIATE_TEST_SUITE_P(Holders, SingleInstanceUnresponsiveFirst,
                         ::testing::Values(Holder::ProcessThatNeverServes, Holder::LockWithoutSocket),
                         [](const auto& info) {
                             return info.param == Holder::ProcessThatNeverServes ? "process_that_never_serves"
                                                                                 : "lock_without_socket";
                         });

// ---------------------------------------------------------------------------
// The private folder, claimed in this process

class SingleInstanceFolder : public ::testing::Test {
protected:
    // Claims directly in the temporary folder, used as the runtime folder, with one argument, "/"
    // as the folder and a one-second timeout.
    si::ClaimResult claim(const std::string& id) {
        return si::detail::claim_in(tmp_.path().string(), id, {"prog"}, "/", 1000ms);
    }
    TempDir tmp_;
};

bool is_first(const si::ClaimResult& r) { return std::holds_alternative<std::unique_ptr<si::SingleInstance>>(r); }
bool is_error(const si::ClaimResult& r) { return std::holds_alternative<velna::shell::Error>(r); }

// Refused identifiers must create nothing: the temporary folder stays empty, and "../escape" makes
// no folder beside it.
TEST_F(SingleInstanceFolder, InvalidIdentifierTouchesNothing) {
    for (const char* id : {"../escape", "a/b", "", ".."}) {
        EXPECT_TRUE(is_error(claim(id))) << id;
    }
    EXPECT_TRUE(fs::is_empty(tmp_.path()));
    EXPECT_FALSE(fs::exists(tmp_.path().parent_path() / "escape"));
}

// A symlink in place of the claim's folder is refused rather than followed, and its target stays
// empty.
TEST_F(SingleInstanceFolder, SymlinkInPlaceOfTheFolderIsRefused) {
    TempDir elsewhere;
    fs::create_directory_symlink(elsewhere.path(), tmp_.path() / "org.velna.link");
    EXPECT_TRUE(is_error(claim("org.velna.link")));
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

// mkdir's mode is reduced by the umask, so chmod sets 0777 for certain; the claim must still
// succeed and narrow the folder to 0700.
TEST_F(SingleInstanceFolder, OwnFolderWithLoosePermissionsIsMadePrivate) {
    fs::path dir = tmp_.path() / "org.velna.loose";
    ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    auto result = claim("org.velna.loose");
    EXPECT_TRUE(is_first(result));
    EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all);
}

// The folder is given to uid 65534, the "nobody" user of the peer test; a folder owned by someone
// else is refused and left untouched.
TEST_F(SingleInstanceFolder, FolderOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
    fs::path dir = tmp_.path() / "org.velna.theirs";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    EXPECT_TRUE(is_error(claim("org.velna.theirs")));
    EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
