// Start at logon: the user's own registration that starts this executable,
// with the launch arguments the builder was given, when the user logs on.
//
// Contract:
// - Every member may be called from any thread; each is a few small,
//   blocking file-system operations, and nothing is cached between calls.
// - enable makes the registration exist, starting this executable by its
//   absolute path; an existing registration is replaced whole, never left
//   half written.
// - disable removes the registration; removing one that does not exist
//   succeeds.
// - is_enabled tells whether a registration exists and is in effect.
// - Failures come back as values; nothing is retried or reported elsewhere.
#pragma once

#include "shell/result.h"

namespace velna::shell {

class Autostart {
public:
    virtual ~Autostart() = default;
    virtual Result<void> enable() = 0;
    virtual Result<void> disable() = 0;
    virtual Result<bool> is_enabled() = 0;
};

}  // namespace velna::shell
