// What the updater needs from the operating system: the names the update
// endpoint knows this build by, where the running program lives, and how a
// verified package replaces it. One source file per platform implements it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace velna::shell::updater {

// The operating system's name in update addresses ("linux").
std::string platform_target();
// The processor architecture this build runs on ("x86_64").
std::string platform_arch();

// The absolute path of the running program's executable. Resolved once at
// start, before any update can have replaced the file.
Result<std::string> running_executable();

// The name every temporary file of an install begins with, beside the
// executable.
inline constexpr std::string_view INSTALL_TEMP_PREFIX = ".velna-chat-update-";

// Puts `package` in place of the program at `executable`. On Linux the
// package is the new executable itself: it must be an ELF file for the same
// machine as the one it replaces; it is written beside it into a file
// without a name (where the file system allows it), flushed to disk, made
// executable, given a temporary name and renamed over the executable in
// one atomic step. A folder that cannot be written (a system-wide install
// owned by the package manager) is an error. On any error the old file is
// left exactly as it was and no temporary file remains; a process killed on
// the way leaves the old program or the new one, whole, and at most a
// temporary file named in the last step, which remove_stale_install_files
// takes away.
Result<void> install_package(const std::string& executable, std::span<const uint8_t> package);

// Removes what killed installs left beside `executable`: this user's
// regular files whose names begin with INSTALL_TEMP_PREFIX. Only for the
// program's single running instance, before it installs anything.
void remove_stale_install_files(const std::string& executable);

}  // namespace velna::shell::updater
