// The single running instance of the application, keyed on its identifier.
//
// Contract:
// - `claim_single_instance` decides, on the thread that will run the message
//   loop and before any window of the program exists, whether this process
//   is the first one of the user's session. The first gets a SingleInstance
//   claim; a later process hands its argument list (program path included)
//   and working directory to the first, waits for its acknowledgement and
//   gets HandedOver, after which it must end with status 0. An Error means
//   neither: the caller must not start a second UI.
// - Who is first: a named mutex in the session's namespace
//   ("Local\<identifier>.instance"). The system drops it when its holder
//   dies, so a crashed first process never blocks the next start. The first
//   receives hand-overs on a message-only window of class
//   "VelnaChatInstance" named after the identifier, as WM_COPYDATA.
// - Two processes starting at the same moment: exactly one creates the
//   mutex; the other looks for the first's window until the hand-over
//   timeout, trying the mutex again meanwhile (the first may be ending). A
//   first process that holds the mutex but does not acknowledge in time is
//   reported as an Error.
// - The handler given to `start` runs on the user-interface thread, once
//   per acknowledged hand-over, after the acknowledgement. Malformed or
//   oversized messages are refused without calling it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/result.h"

namespace velna::shell::win32 {

struct HandedOver {};

class SingleInstance {
public:
    using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Starts acting on hand-overs. Until then they are acknowledged and kept,
    // and handed to the handler when it comes. A second call replaces it.
    void start(Handler handler);
    // Gives up the claim (before a new version starts): the window goes and
    // the mutex is released. The handler is not called again. Idempotent.
    void release();

    struct Impl;
    explicit SingleInstance(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

using ClaimResult = std::variant<std::unique_ptr<SingleInstance>, HandedOver, Error>;

inline constexpr std::chrono::milliseconds kHandoverTimeout{5000};

ClaimResult claim_single_instance(const std::string& identifier, const std::vector<std::string>& args,
                                  const std::string& cwd, std::chrono::milliseconds timeout = kHandoverTimeout);

namespace detail {

// WM_COPYDATA's dwData for a hand-over: "VLSI".
inline constexpr uintptr_t kHandoverMagic = 0x564C5349;
// The largest hand-over: far above the 32,767 characters of a Windows
// command line.
inline constexpr std::size_t kMaxHandoverBytes = 1u << 20;

struct Handover {
    std::vector<std::string> args;
    std::string cwd;
    bool operator==(const Handover&) const = default;
};

// The working directory, then each argument, each ended by a NUL byte;
// nullopt when it would pass kMaxHandoverBytes or a text holds a NUL.
std::optional<std::string> encode_handover(const std::vector<std::string>& args, const std::string& cwd);
// nullopt unless `bytes` is exactly such a message with at least the
// working directory and the program path, every text UTF-8.
std::optional<Handover> decode_handover(std::string_view bytes);

}  // namespace detail

}  // namespace velna::shell::win32
