#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "config/config.h"
#include "fake_shell.h"
#include "windows/detail_windows.h"

namespace velna {
namespace {

using testing::FakeApp;
using testing::FakeWindow;

const std::vector<std::string> RAISED = {"unminimize", "show", "focus"};

// Runs the worker bodies the handlers started, in order, and forgets them.
void run_workers(FakeApp& app) {
    std::vector<std::function<void()>> bodies;
    {
        std::lock_guard lock(app.mutex);
        bodies.swap(app.threads);
    }
    for (auto& body : bodies) body();
}

struct PayloadCase {
    const char* name;
    const char* event;
    const char* payload;
    const char* label;  // nullptr: nothing opens
};

class DetailPayload : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(DetailPayload, OpensExactlyTheWindowTheIdentifierNames) {
    const auto& c = GetParam();
    FakeApp app;
    shell::Event event{c.event, c.payload, 1};
    if (std::string(c.event) == "velna://open-task") handle_open_task(app, event);
    else handle_open_order(app, event);
    run_workers(app);
    if (c.label) {
        EXPECT_EQ(app.created, std::vector<std::string>{c.label});
    } else {
        EXPECT_TRUE(app.created.empty());
        EXPECT_TRUE(app.journal.empty()) << "no worker is started for a refused payload";
    }
}

constexpr const char* TASK = "velna://open-task";
constexpr const char* ORDER = "velna://open-order";

INSTANTIATE_TEST_SUITE_P(
    Tasks, DetailPayload,
    ::testing::Values(PayloadCase{"Plain", TASK, R"({"taskId": 42})", "task-42"},
                      PayloadCase{"One", TASK, R"({"taskId": 1})", "task-1"},
                      PayloadCase{"Largest", TASK, R"({"taskId": 4294967295})", "task-4294967295"},
                      PayloadCase{"OtherKeysIgnored", TASK, R"({"x": "y", "taskId": 7})", "task-7"},
                      PayloadCase{"TooLarge", TASK, R"({"taskId": 4294967296})", nullptr},
                      PayloadCase{"Zero", TASK, R"({"taskId": 0})", nullptr},
                      PayloadCase{"Negative", TASK, R"({"taskId": -1})", nullptr},
                      PayloadCase{"WholeFraction", TASK, R"({"taskId": 42.0})", nullptr},
                      PayloadCase{"Fraction", TASK, R"({"taskId": 42.5})", nullptr},
                      PayloadCase{"Exponent", TASK, R"({"taskId": 4e1})", nullptr},
                      PayloadCase{"String", TASK, R"({"taskId": "42"})", nullptr},
                      PayloadCase{"Null", TASK, R"({"taskId": null})", nullptr},
                      PayloadCase{"Missing", TASK, "{}", nullptr},
                      PayloadCase{"Array", TASK, "[42]", nullptr},
                      PayloadCase{"NotJson", TASK, "taskId=42", nullptr}),
    [](const ::testing::TestParamInfo<PayloadCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Orders, DetailPayload,
    ::testing::Values(PayloadCase{"Plain", ORDER, R"({"reference": "C12345"})", "order-C12345"},
                      PayloadCase{"LowerCaseAndSpaces", ORDER, R"({"reference": "  c12345 "})", "order-C12345"},
                      PayloadCase{"FourDigits", ORDER, R"({"reference": "C1234"})", "order-C1234"},
                      PayloadCase{"LeadingZeros", ORDER, R"({"reference": "C0000"})", "order-C0000"},
                      PayloadCase{"UnicodeWhiteSpace", ORDER,
                                  R"({"reference": "\u00a0\u2003\tc1234\n\u3000\u205f"})", "order-C1234"},
                      PayloadCase{"ThreeDigits", ORDER, R"({"reference": "C123"})", nullptr},
                      PayloadCase{"OtherLetter", ORDER, R"({"reference": "D12345"})", nullptr},
                      PayloadCase{"LetterInDigits", ORDER, R"({"reference": "C12A45"})", nullptr},
                      PayloadCase{"Dash", ORDER, R"({"reference": "C-1234"})", nullptr},
                      PayloadCase{"NoLetter", ORDER, R"({"reference": "12345"})", nullptr},
                      PayloadCase{"Empty", ORDER, R"({"reference": ""})", nullptr},
                      PayloadCase{"OnlySpaces", ORDER, R"({"reference": "   "})", nullptr},
                      PayloadCase{"InnerSpace", ORDER, R"({"reference": "C12 345"})", nullptr},
                      PayloadCase{"ArabicIndicDigits", ORDER, R"({"reference": "C\u0661\u0662\u0663\u0664"})", nullptr},
                      PayloadCase{"FullwidthDigits", ORDER, R"({"reference": "C\uff11\uff12\uff13\uff14"})", nullptr},
                      PayloadCase{"ZeroWidthSpaceIsNotWhiteSpace", ORDER, R"({"reference": "C1234\u200b"})", nullptr},
                      PayloadCase{"Number", ORDER, R"({"reference": 12345})", nullptr},
                      PayloadCase{"Missing", ORDER, "{}", nullptr},
                      PayloadCase{"NotJson", ORDER, "C12345", nullptr}),
    [](const ::testing::TestParamInfo<PayloadCase>& info) { return info.param.name; });

TEST(DetailWindows, WindowOptionsOfEachKind) {
    struct Case {
        void (*open)(shell::App&, const shell::Event&);
        const char* name;
        const char* payload;
        const char* label;
        const char* path;
        const char* title;
        double width, height, min_width, min_height;
    };
    const Case cases[] = {
        {handle_open_task, TASK, R"({"taskId": 42})", "task-42", "/taches/fenetre/42",
         "VELNA \u2014 T\u00e2che T42", 1180, 860, 640, 480},
        {handle_open_order, ORDER, R"({"reference": " c12345 "})", "order-C12345", "/recherche/fenetre/C12345",
         "VELNA \u2014 Commande C12345", 700, 800, 420, 420},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeApp app;
        c.open(app, {c.name, c.payload, 1});
        ASSERT_TRUE(app.created.empty()) << "the window is built on a worker, not on the event thread";
        run_workers(app);
        const auto window = app.fake_window(c.label);
        ASSERT_TRUE(window);
        const auto& o = window->options;
        EXPECT_EQ(o.url, std::string(SERVER_ORIGIN) + c.path);
        EXPECT_EQ(o.title, c.title);
        EXPECT_EQ(o.inner_size.width, c.width);
        EXPECT_EQ(o.inner_size.height, c.height);
        ASSERT_TRUE(o.min_inner_size);
        EXPECT_EQ(o.min_inner_size->width, c.min_width);
        EXPECT_EQ(o.min_inner_size->height, c.min_height);
        EXPECT_FALSE(o.decorations);
        EXPECT_FALSE(o.shadow);
        EXPECT_FALSE(o.drag_drop_handler);
        EXPECT_TRUE(o.visible);
        EXPECT_TRUE(o.resizable);
        EXPECT_FALSE(o.skip_taskbar);
        EXPECT_FALSE(o.always_on_top);
        EXPECT_TRUE(o.on_new_window);
        EXPECT_TRUE(o.on_document_title);
        EXPECT_EQ(window->calls(), RAISED);
        // Zoomed by the keys at 100 % to start with, for its own life only;
        // Ctrl + W closes it, Ctrl + Q quits with status 0.
        EXPECT_TRUE(o.zoom_keys);
        EXPECT_DOUBLE_EQ(o.zoom_level, 1.0);
        EXPECT_FALSE(o.on_zoom_changed);
        EXPECT_TRUE(o.close_key);
        ASSERT_TRUE(o.on_quit_key);
        o.on_quit_key();
        EXPECT_EQ(app.exit_requests, std::vector<int>{0});
    }
}

TEST(DetailWindows, SecondRequestRaisesOnTheEventThreadWithoutRebuildingOrRetitling) {
    FakeApp app;
    handle_open_task(app, {TASK, R"({"taskId": 42})", 1});
    run_workers(app);
    const auto window = app.fake_window("task-42");
    ASSERT_TRUE(window);
    window->options.on_document_title("Fiche de la t\u00e2che");

    handle_open_task(app, {TASK, R"({"taskId": 42})", 1});
    EXPECT_TRUE(app.threads.empty()) << "an open record needs no worker";
    EXPECT_EQ(app.created, std::vector<std::string>{"task-42"});
    std::vector<std::string> expected = RAISED;
    expected.push_back("title Fiche de la t\u00e2che");
    expected.insert(expected.end(), RAISED.begin(), RAISED.end());
    EXPECT_EQ(window->calls(), expected);
    EXPECT_EQ(window->options.title, "Fiche de la t\u00e2che");
}

TEST(DetailWindows, ClosedWindowIsBuiltAfresh) {
    FakeApp app;
    handle_open_task(app, {TASK, R"({"taskId": 9})", 1});
    run_workers(app);
    app.windows.erase("task-9");  // the user closed it
    handle_open_task(app, {TASK, R"({"taskId": 9})", 1});
    run_workers(app);
    EXPECT_EQ(app.created, (std::vector<std::string>{"task-9", "task-9"}));
}

TEST(DetailWindows, TwoRequestsBeforeTheFirstBuildEndWithOneWindowRaisedByBoth) {
    FakeApp app;
    handle_open_task(app, {TASK, R"({"taskId": 7})", 1});
    handle_open_task(app, {TASK, R"({"taskId": 7})", 1});
    ASSERT_EQ(app.threads.size(), 2u) << "both requests found no window and started a worker";
    // Both workers race for the label.
    std::vector<std::function<void()>> bodies;
    bodies.swap(app.threads);
    std::thread first(bodies[0]), second(bodies[1]);
    first.join();
    second.join();
    EXPECT_EQ(app.created, std::vector<std::string>{"task-7"});
    // The two raises may interleave; each step is asked for twice.
    const auto calls = app.fake_window("task-7")->calls();
    EXPECT_EQ(calls.size(), 2 * RAISED.size());
    for (const auto& step : RAISED) EXPECT_EQ(std::count(calls.begin(), calls.end(), step), 2) << step;
}

TEST(DetailWindows, FailedCreationWithNoWindowIsSilent) {
    FakeApp app;
    app.fail_create_label = "order-C1234";
    ::testing::internal::CaptureStderr();
    handle_open_order(app, {ORDER, R"({"reference": "C1234"})", 1});
    run_workers(app);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(app.windows.empty());
    EXPECT_TRUE(app.exit_requests.empty());
    EXPECT_TRUE(app.emitted.empty());
    EXPECT_EQ(app.journal, std::vector<std::string>{"thread"}) << "no other service was asked";
}

TEST(DetailWindows, WorkerThatCannotStartEndsTheProcess) {
    FakeApp app;
    app.fail_threads = true;
    ::testing::internal::CaptureStderr();
    try {
        handle_open_task(app, {TASK, R"({"taskId": 42})", 1});
        ADD_FAILURE() << "the process should have ended";
    } catch (const FakeApp::ExitNow& exit) {
        EXPECT_NE(exit.code, 0);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "failed to spawn thread\n");
}

TEST(DetailWindows, DocumentTitleReplacesTheWindowTitleAsItIs) {
    FakeApp app;
    handle_open_order(app, {ORDER, R"({"reference": "C5555"})", 1});
    run_workers(app);
    const auto window = app.fake_window("order-C5555");
    for (const char* title : {"Commande C5555 \u2014 d\u00e9tail", "  espac\u00e9  ", ""}) {
        window->options.on_document_title(title);
        EXPECT_EQ(window->options.title, title);
    }
}

TEST(DetailWindows, TitleHandlerOfAClosedWindowDoesNothing) {
    FakeApp app;
    handle_open_task(app, {TASK, R"({"taskId": 3})", 1});
    run_workers(app);
    const auto window = app.fake_window("task-3");
    const auto on_title = window->options.on_document_title;
    app.windows.erase("task-3");
    on_title("late title");
    EXPECT_EQ(window->options.title, "VELNA \u2014 T\u00e2che T3");
}

TEST(DetailWindows, NewWindowRequestsGoToTheOpenerAndAreDenied) {
    FakeApp app;
    handle_open_task(app, {TASK, R"({"taskId": 42})", 1});
    run_workers(app);
    const auto& on_new_window = app.fake_window("task-42")->options.on_new_window;
    EXPECT_EQ(on_new_window("https://example.com/fiche"), shell::NewWindowDecision::Deny);
    EXPECT_EQ(on_new_window("ftp://example.com/"), shell::NewWindowDecision::Deny);
    EXPECT_EQ(app.journal.back(), "open https://example.com/fiche");
    EXPECT_EQ(app.created, std::vector<std::string>{"task-42"});
}

TEST(OpenConversation, RaisesTheMainWindowWhateverThePayload) {
    FakeApp app;
    shell::WindowOptions hidden_main;
    hidden_main.label = "main";
    hidden_main.visible = false;
    ASSERT_TRUE(app.create_window(hidden_main).ok());
    for (const char* payload : {"null", "{\"x\": 1}", "not json"}) {
        handle_open_conversation(app, {"velna://open-conversation", payload, 1});
    }
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), RAISED.begin(), RAISED.end());
    EXPECT_EQ(app.fake_window("main")->calls(), expected);
    EXPECT_TRUE(app.fake_window("main")->visible);
}

TEST(OpenConversation, WithoutMainWindowDoesNothing) {
    FakeApp app;
    handle_open_conversation(app, {"velna://open-conversation", "null", 1});
    EXPECT_TRUE(app.windows.empty());
}

}  // namespace
}  // namespace velna
