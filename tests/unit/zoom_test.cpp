/*
 * Checks the zoom rules of the shell: stepping through a fixed list of levels with
 * next_zoom_level, reading and writing a level's text, and keeping the main window's level in a
 * file under the app's data folder. Stepping and text cases are table-driven through parameterized
 * suites. The file tests run against a FakeApp whose data folder is a fresh temporary directory
 * for each test. The window tests build the main and popup windows on that fake app and call their
 * option callbacks directly, then look at the file and at the recorded exit requests.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "config/config.h"
#include "core/setup.h"
#include "windows/notif_window.h"
#include "fake_shell.h"
#include "prefs/zoom.h"
#include "shell/zoom.h"

namespace velna {
namespace {

namespace fs = std::filesystem;
using shell::next_zoom_level;
using shell::ZoomStep;
using testing::FakeApp;

// --- Stepping -----------------------------------------------------------

struct StepCase {
    double from;
    ZoomStep step;
    double to;
};

class ZoomSteps : public ::testing::TestWithParam<StepCase> {};

TEST_P(ZoomSteps, LandOnTheNextLevelOfTheListAndStayInRange) {
    const auto& c = GetParam();
    // EXPECT_DOUBLE_EQ allows a few units in the last place, so a computed 1.33 still matches the
    // listed 1.33.
    EXPECT_DOUBLE_EQ(next_zoom_level(c.from, c.step), c.to);
}

// From these cases the levels run from 0.3 to 3.0, with 1.2 and 1.33 on either side of 1.25 and
// 3.0 right after 2.4. A reported value outside the range is expected to land on the nearer end,
// so 50.0 stepped Out gives 3.0 and 0.01 stepped In gives 0.3. NaN gives 1.0, whichever the step.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZoomSteps,
    ::testing::Values(StepCase{1.0, ZoomStep::In, 1.1}, StepCase{1.0, ZoomStep::Out, 0.9},
                      StepCase{1.1, ZoomStep::Out, 1.0}, StepCase{2.4, ZoomStep::In, 3.0},
                      // At either end a further step stays there.
                      StepCase{3.0, ZoomStep::In, 3.0}, StepCase{0.3, ZoomStep::Out, 0.3},
                      // Between two levels, the next one in that direction.
                      StepCase{1.25, ZoomStep::In, 1.33}, StepCase{1.25, ZoomStep::Out, 1.2},
                      // A level read back a hair off is the same step.
                      StepCase{1.0999999, ZoomStep::In, 1.2}, StepCase{1.1000001, ZoomStep::Out, 1.0},
                      StepCase{2.4, ZoomStep::Reset, 1.0}, StepCase{0.5, ZoomStep::Reset, 1.0},
                      // Whatever the engine reports, the result is a level.
                      StepCase{std::nan(""), ZoomStep::In, 1.0}, StepCase{50.0, ZoomStep::Out, 3.0},
                      StepCase{0.01, ZoomStep::In, 0.3}));

// --- The kept level's text -------------------------------------------------

struct TextCase {
    const char* text;
    std::optional<double> level;
};

class ZoomText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ZoomText, OnlyAPlainDecimalInRangeIsALevel) {
    const auto& c = GetParam();
    const auto level = parse_zoom_text(c.text);
    ASSERT_EQ(level.has_value(), c.level.has_value()) << c.text;
    if (level) {
        EXPECT_DOUBLE_EQ(*level, *c.level);
    }
}

// The accepted text is digits with at most one decimal point, from 0.3 to 3.0, optionally ending
// in one newline as in "1.33\n". Signs, exponents, commas, words, leading spaces, leading bytes
// before the digits and a long zero-padded form of 1 all give no level.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZoomText,
    ::testing::Values(TextCase{"1.2", 1.2}, TextCase{"1", 1.0}, TextCase{"0.3", 0.3}, TextCase{"3", 3.0},
                      TextCase{"1.33\n", 1.33}, TextCase{"", std::nullopt}, TextCase{"\n", std::nullopt},
                      TextCase{"0.29", std::nullopt}, TextCase{"3.01", std::nullopt},
                      TextCase{"-1", std::nullopt}, TextCase{"+1", std::nullopt}, TextCase{"1e0", std::nullopt},
                      TextCase{"inf", std::nullopt}, TextCase{"nan", std::nullopt}, TextCase{"1,2", std::nullopt},
                      TextCase{"1.2.3", std::nullopt}, TextCase{" 1.2", std::nullopt},
                      TextCase{"1.2abc", std::nullopt}, TextCase{"\xef\xbb\xbf" "1.2", std::nullopt},
                      TextCase{"0000000000000000000000000000000001", std::nullopt}));

// This is a round trip over the whole list, and the parsed value must be the exact same double,
// hence EXPECT_EQ rather than the tolerant comparison.
TEST(ZoomText, EveryLevelReadsBackAsWritten) {
    for (double level : shell::ZOOM_LEVELS) {
        const auto back = parse_zoom_text(zoom_text(level));
        ASSERT_TRUE(back) << zoom_text(level);
        EXPECT_EQ(*back, level);
    }
}

// --- The file ----------------------------------------------------------------

class ZoomFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name carries the process id and the test's name, so parallel runs and the
        // tests of this fixture never share a file. It is removed first in case an earlier run
        // left it behind.
        base = fs::temp_directory_path() / ("velna-zoom-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base);
        fs::create_directories(base);
        app.data_dir = base.string();
    }
    void TearDown() override { fs::remove_all(base); }

    // This is the path the zoom functions are expected to use. It dereferences data_dir, so a test
    // that resets data_dir must not call it afterwards.
    fs::path file() const { return fs::path(*app.data_dir) / APP_IDENTIFIER / MAIN_ZOOM_FILE; }
    std::string content() const {
        // Binary mode compares the bytes exactly as written, with no line-end translation.
        std::ifstream in(file(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path base;
    FakeApp app;
};

TEST_F(ZoomFile, AWrittenLevelIsReadAtTheNextStartAndNothingElseIsLeft) {
    // The file holds only the level's text, with no trailing newline.
    write_main_zoom(app, 1.5);
    EXPECT_EQ(content(), "1.5");
    EXPECT_DOUBLE_EQ(read_main_zoom(app), 1.5);
    write_main_zoom(app, 0.8);
    EXPECT_DOUBLE_EQ(read_main_zoom(app), 0.8);
    // Only the file itself: the temporary one was renamed over it.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(file().parent_path())) ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST_F(ZoomFile, NoFileACorruptOneOrNoDataFolderGiveTheDefault) {
    // With no file yet, the read falls back to the default 1.0.
    EXPECT_DOUBLE_EQ(read_main_zoom(app), 1.0);
    fs::create_directories(file().parent_path());
    // Each of these texts gives the default: one outside the range, an empty one and one with text
    // after the number.
    for (const char* text : {"garbage", "9", "", "1.5 junk"}) {
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << text;
        EXPECT_DOUBLE_EQ(read_main_zoom(app), 1.0) << text;
    }
    // A folder in the file's place is no level either.
    fs::remove(file());
    fs::create_directories(file());
    EXPECT_DOUBLE_EQ(read_main_zoom(app), 1.0);
    // Without a data folder there is no path at all, and the read still returns 1.0.
    app.data_dir.reset();
    EXPECT_DOUBLE_EQ(read_main_zoom(app), 1.0);
    write_main_zoom(app, 1.2);  // nowhere to write: no effect, no crash
}

TEST_F(ZoomFile, AnInvalidLevelIsNeverWritten) {
    write_main_zoom(app, 1.2);
    // 7.0 is above 3.0 and NaN is no number, so both calls must leave the file as the first call
    // wrote it.
    write_main_zoom(app, 7.0);
    write_main_zoom(app, std::nan(""));
    EXPECT_EQ(content(), "1.2");
}

TEST_F(ZoomFile, TheMainWindowStartsAtTheKeptLevelAndKeepsEachChange) {
    write_main_zoom(app, 1.33);
    // The kept level becomes the window's starting zoom with the zoom keys on. The change callback
    // is what persists a new level, so calling it with 2.0 rewrites the file.
    ASSERT_TRUE(build_main_window(app, true));
    const auto main = app.fake_window("main");
    ASSERT_TRUE(main);
    EXPECT_DOUBLE_EQ(main->options.zoom_level, 1.33);
    EXPECT_TRUE(main->options.zoom_keys);
    ASSERT_TRUE(main->options.on_zoom_changed);
    main->options.on_zoom_changed(2.0);
    EXPECT_DOUBLE_EQ(read_main_zoom(app), 2.0);
}

TEST_F(ZoomFile, CtrlQQuitsWithStatusZeroAndCtrlWIsTheCloseCommand) {
    ASSERT_TRUE(build_main_window(app, true));
    const auto main = app.fake_window("main");
    ASSERT_TRUE(main);
    EXPECT_TRUE(main->options.close_key);
    ASSERT_TRUE(main->options.on_quit_key);
    // The quit key's callback asks the app to exit once with status 0, and FakeApp records that
    // request instead of ending the process.
    main->options.on_quit_key();
    EXPECT_EQ(app.exit_requests, std::vector<int>{0});
}

TEST_F(ZoomFile, ThePopupKeepsItsZoomAndHasNoCloseKeyButQuits) {
    write_main_zoom(app, 2.0);
    ASSERT_TRUE(build_notif_window(app));
    const auto popup = app.fake_window("notif");
    ASSERT_TRUE(popup);
    // The popup ignores the kept 2.0 and starts at 1.0, with neither zoom keys nor a close key,
    // yet its quit key still requests status 0.
    EXPECT_DOUBLE_EQ(popup->options.zoom_level, 1.0);
    EXPECT_FALSE(popup->options.zoom_keys);
    EXPECT_FALSE(popup->options.close_key);
    ASSERT_TRUE(popup->options.on_quit_key);
    popup->options.on_quit_key();
    EXPECT_EQ(app.exit_requests, std::vector<int>{0});
}

}  // namespace
}  // namespace velna
