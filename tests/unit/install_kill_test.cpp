// An install killed at each of its steps (strace delivers SIGKILL at a
// chosen system call of the install probe): the executable is always the
// old program or the new one, whole, and whatever was left beside it is
// gone once the program has started again.
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "shell/updater/updater_service.h"
#include "update_test_support.h"

namespace velna::shell::updater {
namespace {

using velna::testing::read_file;
using velna::testing::run_quietly;
using velna::testing::TempDir;
using velna::testing::write_file;

std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

struct Stage {
    const char* name;
    const char* inject;  // strace's -e inject= value
};

class KilledInstall : public ::testing::TestWithParam<Stage> {};

TEST_P(KilledInstall, LeavesAWorkingProgramAndNothingAfterTheNextStart) {
    if (!run_quietly("strace -V")) GTEST_SKIP() << "strace is missing (scripts/deps installs it)";
    TempDir dir;
    const std::string exe = dir / "velna-chat";
    const std::string old_program = read_file("/bin/true");
    const std::string new_program = read_file("/bin/false");
    write_file(exe, old_program);
    ASSERT_EQ(::chmod(exe.c_str(), 0755), 0);
    const std::string package = dir / "package";
    write_file(package, new_program);

    // Nothing but the probe's own install makes these calls after it starts.
    const std::string inject = GetParam().inject;
    const std::string call = inject.substr(0, inject.find(':'));
    const std::string command = "strace -f -qq -o /dev/null -e trace=" + call + " -e inject=" + inject + " '" +
                                INSTALL_PROBE_PATH + "' '" + exe + "' '" + package + "'";
    const int status = std::system((command + " >/dev/null 2>&1 </dev/null").c_str());
    ASSERT_TRUE(WIFEXITED(status) || WIFSIGNALED(status));
    ::unlink(package.c_str());

    const std::string now = read_file(exe);
    EXPECT_TRUE(now == old_program || now == new_program) << "the executable is neither program";
    // true answers 0, false 1; a file that cannot run, 126 or more.
    const int ran = std::system(("'" + exe + "' >/dev/null 2>&1").c_str());
    EXPECT_TRUE(WIFEXITED(ran) && WEXITSTATUS(ran) <= 1) << "the executable does not run";

    // The next start of the program (its first updater build) clears what
    // the killed install left.
    UpdaterConfig config;
    config.endpoints = {"https://127.0.0.1:9/{{target}}"};
    config.pubkey = std::string(UPDATE_PUBKEY);
    config.current_version = "1.0.11";
    config.server_origin = "https://127.0.0.1:9";
    ASSERT_TRUE(make_updater_service(config, Limits{}, exe)->build());
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"velna-chat"});
}

INSTANTIATE_TEST_SUITE_P(
    Steps, KilledInstall,
    ::testing::Values(Stage{"WhileWriting", "write:signal=KILL"}, Stage{"BeforeFlushing", "fsync:signal=KILL"},
                      Stage{"BeforeTheMode", "fchmod:signal=KILL"}, Stage{"BeforeNaming", "linkat:signal=KILL"},
                      Stage{"BeforeTheRename", "rename:signal=KILL"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velna::shell::updater
