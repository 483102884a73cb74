// What the updater needs from the operating system: the names the update
// endpoint knows this build by, where the running program lives, and how a
// verified package replaces it. One source file per platform implements it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "shell/result.h"

namespace velna::shell::updater {

// The operating system's name in update addresses ("linux").
std::string platform_target();
// The processor architecture this build runs on ("x86_64").
std::string platform_arch();

// The absolute path of the running program's executable. Resolved once at
// start, before any update can have replaced the file.
Result<std::string> running_executable();

// Puts `package` in place of the program at `executable`. On Linux the
// package is the new executable itself: it must be an ELF file for the same
// machine as the one it replaces; it is written beside it under a temporary
// name, flushed to disk, made executable and renamed over it in one atomic
// step. A folder that cannot be written (a system-wide install owned by the
// package manager) is an error. On any error the old file is left exactly
// as it was and no temporary file remains.
Result<void> install_package(const std::string& executable, std::span<const uint8_t> package);

}  // namespace velna::shell::updater
