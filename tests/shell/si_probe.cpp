// A stand-in application for the single-instance tests: it claims the given
// identifier and says on its standard output what it became.
//
//   si_probe --id ID [--record DIR] [--timeout-ms N] [--wait-stdin]
//            [--abort-after-claim] [--hang] [--release-on-usr1] [-- ARGS...]
//
// First line of output: "first", "handed-over" (exit 0) or "error MESSAGE"
// (exit 3). A first process writes every hand-over it receives to DIR as
// msg-N.bin, in the hand-over encoding, and ends with status 0 on SIGTERM.
// Arguments after "--" are only carried along in the argument list.
#include <glib-unix.h>
#include <glib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shell/gtk/single_instance.h"

namespace si = velna::shell::gtk;

namespace {

struct Options {
    std::string id;
    std::string record_dir;
    long timeout_ms = si::kHandoverTimeout.count();
    bool wait_stdin = false;
    bool abort_after_claim = false;
    bool hang = false;
    bool release_on_usr1 = false;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") break;
        if (a == "--id" && i + 1 < argc) o.id = argv[++i];
        else if (a == "--record" && i + 1 < argc) o.record_dir = argv[++i];
        else if (a == "--timeout-ms" && i + 1 < argc) o.timeout_ms = std::atol(argv[++i]);
        else if (a == "--wait-stdin") o.wait_stdin = true;
        else if (a == "--abort-after-claim") o.abort_after_claim = true;
        else if (a == "--hang") o.hang = true;
        else if (a == "--release-on-usr1") o.release_on_usr1 = true;
    }
    return o;
}

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Each message lands in its own file, renamed into place whole, so that a
// reader never sees a partly written one.
void record(const std::string& dir, int n, const std::vector<std::string>& args, const std::string& cwd) {
    if (dir.empty()) return;
    auto bytes = si::detail::encode_handover(args, cwd);
    if (!bytes) return;
    std::string tmp = dir + "/.msg-" + std::to_string(n);
    std::string final_path = dir + "/msg-" + std::to_string(n) + ".bin";
    if (!g_file_set_contents(tmp.c_str(), bytes->data(), static_cast<gssize>(bytes->size()), nullptr)) return;
    std::rename(tmp.c_str(), final_path.c_str());
}

struct Running {
    GMainLoop* loop = nullptr;
    si::SingleInstance* claim = nullptr;
};

gboolean on_term(gpointer data) {
    g_main_loop_quit(static_cast<Running*>(data)->loop);
    return G_SOURCE_REMOVE;
}

gboolean on_usr1(gpointer data) {
    static_cast<Running*>(data)->claim->release();
    say("released");
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    if (o.wait_stdin) {
        // All probes of a race share one pipe; its closing starts them together.
        char c;
        while (read(STDIN_FILENO, &c, 1) > 0) {
        }
    }
    std::vector<std::string> args(argv, argv + argc);
    g_autofree char* cwd = g_get_current_dir();

    auto result = si::claim_single_instance(o.id, args, cwd, std::chrono::milliseconds(o.timeout_ms));
    if (std::holds_alternative<si::HandedOver>(result)) {
        say("handed-over");
        return 0;
    }
    if (auto* error = std::get_if<velna::shell::Error>(&result)) {
        say("error " + error->message);
        return 3;
    }
    auto claim = std::move(std::get<std::unique_ptr<si::SingleInstance>>(result));
    if (o.abort_after_claim) {
        say("first");
        prctl(PR_SET_DUMPABLE, 0);  // no core file for a deliberate crash
        std::abort();
    }
    if (o.hang) {
        say("first");
        for (;;) pause();
    }

    Running running{g_main_loop_new(nullptr, FALSE), claim.get()};
    int received = 0;
    claim->start([&](std::vector<std::string> got_args, std::string got_cwd) {
        record(o.record_dir, received++, got_args, got_cwd);
    });
    g_unix_signal_add(SIGTERM, on_term, &running);
    if (o.release_on_usr1) g_unix_signal_add(SIGUSR1, on_usr1, &running);
    // Only now, so that a test's signal never meets the default action.
    say("first");
    g_main_loop_run(running.loop);
    claim.reset();
    g_main_loop_unref(running.loop);
    return 0;
}
