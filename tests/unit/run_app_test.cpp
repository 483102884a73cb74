// The program's start on a stand-in backend: a start-up that fails after
// part of the application is built ends the process with a message.
#include "core/run_app.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fake_shell.h"
#include "shell/backend.h"

// Linux only: a death test starts the suite's executable again, which under
// Wine costs seconds each time (the Windows suite runs as one process for
// that reason).
#if !defined(_WIN32)

namespace velna {
namespace {

// Runs the setup hook on a fake application whose tray icon cannot be
// made: the main window and the popup are built by then, the tray fails.
class HalfWayBuilder final : public shell::Builder {
public:
    shell::ManagedState& state() override { return app_.managed; }
    void single_instance(shell::SecondInstanceHandler) override {}
    void autostart(std::vector<std::string>) override {}
    void opener() override {}
    void notification() override {}
    void setup(shell::SetupHook hook) override { hook_ = std::move(hook); }
    shell::Error run(shell::ShellConfig) override {
        app_.fail_create_tray = true;
        if (auto set = hook_(app_); !set) return set.error();
        return shell::Error{"the setup did not fail"};
    }

private:
    testing::FakeApp app_;
    shell::SetupHook hook_;
};

TEST(RunAppDeathTest, AStartThatFailsHalfWayPrintsWhyAndEndsWithStatus1) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char name[] = "velna-chat";
    char* argv[] = {name, nullptr};
    EXPECT_EXIT(run_app(1, argv), ::testing::ExitedWithCode(1),
                "^Erreur au démarrage de VELNA Chat: cannot create the tray icon\n$");
}

}  // namespace
}  // namespace velna

namespace velna::shell {
std::unique_ptr<Builder> make_builder(int, char**) { return std::make_unique<velna::HalfWayBuilder>(); }
}  // namespace velna::shell

#endif
