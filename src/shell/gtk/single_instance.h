// The single running instance of the application, keyed on its identifier.
//
// Contract:
// - `claim_single_instance` decides, before GTK is initialised and without a
//   display or a D-Bus session bus, whether this process is the first one.
//   The first gets a SingleInstance claim; a later process hands its argument
//   list (program path included) and working directory to the first, waits
//   for its acknowledgement and gets HandedOver, after which it must end with
//   status 0. An Error means neither: the caller must not start a second UI.
// - The claim lives in a private per-user folder: the user's runtime folder
//   (XDG_RUNTIME_DIR, or GLib's fallback) / <identifier>, mode 0700, which
//   must belong to this user. An exclusive flock() on "instance.lock" decides
//   who is first; the kernel drops it when the holder dies, so a crashed first
//   process never blocks the next start. The first listens on the Unix socket
//   "instance.sock" beside it and accepts only peers of the same user.
// - Two processes starting at the same moment: exactly one wins the lock; the
//   other retries connecting while the winner binds, for up to the hand-over
//   timeout. A first process that holds the lock but does not acknowledge in
//   time is reported as an Error.
// - The first process serves later ones from the moment of its claim, on a
//   thread of its own: a later process gets its acknowledgement however long
//   the first one's main loop is held (its setup on a loaded machine), as
//   long as the first process is alive.
// - The handler given to `start` runs on the thread that iterates the default
//   GMainContext (the GTK main thread), once per acknowledged hand-over, in
//   the order they came; hand-overs acknowledged before `start` wait for it.
//   Malformed, oversized, truncated or silent peers are dropped without an
//   answer and never block the service.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/result.h"

namespace velna::shell::gtk {

// This process handed its arguments to the first one; the caller ends with
// status 0.
struct HandedOver {};

// The first process's claim. Destroying it gives up the lock and the socket.
// Its members are called on the thread of the default GMainContext (or before
// that context runs), never from the handler's own service thread.
class SingleInstance {
public:
    using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Hands the hand-overs to `handler` on the default GMainContext, those
    // that came before this call first. A second call replaces the handler.
    void start(Handler handler);
    // Gives up the claim (before an exec of a new version): the service
    // thread ends, the socket file is removed, pending connections are
    // dropped, the lock is released. The handler is not called again.
    // Idempotent.
    void release();

    // Made by the claim; the program never builds one itself.
    struct Impl;
    explicit SingleInstance(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

using ClaimResult = std::variant<std::unique_ptr<SingleInstance>, HandedOver, Error>;

inline constexpr std::chrono::milliseconds kHandoverTimeout{5000};

// Decides first or later process for `identifier` (reverse-domain). `args` is
// this process's full argument list, `cwd` its working directory.
ClaimResult claim_single_instance(const std::string& identifier,
                                  const std::vector<std::string>& args, const std::string& cwd,
                                  std::chrono::milliseconds timeout = kHandoverTimeout);

namespace detail {

// The largest hand-over message, header included: enough for any argument
// list the kernel lets a process start with.
inline constexpr std::size_t kMaxHandoverBytes = 4u << 20;

// Letters, digits, "-" and "_" in non-empty elements separated by single
// dots, at most 255 characters: such a name can only be one folder name.
bool is_valid_identifier(std::string_view identifier);

struct Handover {
    std::vector<std::string> args;
    std::string cwd;
    bool operator==(const Handover&) const = default;
};

// The message a later process sends: magic "VLSI", version 1, a 32-bit
// big-endian body length, then the body: the argument count, each argument
// and the working directory, every length 32-bit big-endian. nullopt when the
// message would exceed kMaxHandoverBytes.
std::optional<std::string> encode_handover(const std::vector<std::string>& args,
                                           const std::string& cwd);

enum class DecodeStatus { NeedMore, Complete, Malformed };

// Reads the bytes received so far. Malformed as soon as they cannot be the
// beginning of a valid message; Complete only when they are exactly one.
DecodeStatus decode_handover(std::string_view bytes, Handover& out);

// `claim_single_instance` under an explicit base folder instead of the user's
// runtime folder.
ClaimResult claim_in(const std::string& base_dir, const std::string& identifier,
                     const std::vector<std::string>& args, const std::string& cwd,
                     std::chrono::milliseconds timeout);

}  // namespace detail

}  // namespace velna::shell::gtk
