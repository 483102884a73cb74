/*
 * Checks that setup_app registers a listener for every page event, in the order of the PAGE_EVENTS
 * catalogue, and that events delivered through those listeners act on their windows. FakeApp
 * records what was listened to, which windows were shown and which thread bodies were queued, so
 * each test reads the effect back from it.
 */
#include <gtest/gtest.h>

#include "bridge/events.h"
#include "core/setup.h"
#include "fake_shell.h"

namespace velna {
namespace {

using testing::FakeApp;

TEST(SetupListeners, EveryPageEventIsListenedToOnceInCatalogueOrder) {
    FakeApp app;
    ASSERT_TRUE(setup_app(app).ok());
    EXPECT_EQ(app.listened, std::vector<std::string>(PAGE_EVENTS.begin(), PAGE_EVENTS.end()));
}

TEST(SetupListeners, WindowEventsReachTheirWindows) {
    FakeApp app;
    ASSERT_TRUE(setup_app(app).ok());
    const auto popup = app.fake_window("notif");
    popup->monitor = shell::Monitor{{0, 0}, {1920, 1080}, 1.0};
    popup->outer = {380, 120};
    app.deliver(EVENT_NOTIFY, "null");
    EXPECT_TRUE(popup->visible);
    app.deliver(EVENT_NOTIF_EMPTY, "null");
    EXPECT_FALSE(popup->visible);

    // Opening a task and shaking only queue a thread body in app.threads and run nothing here, so
    // the count grows by exactly two.
    const size_t threads_before = app.threads.size();
    app.deliver(EVENT_OPEN_TASK, R"({"taskId": 42})");
    app.deliver(EVENT_SHAKE, "null");
    EXPECT_EQ(app.threads.size(), threads_before + 2) << "one build worker and one shake worker";
}

}  // namespace
}  // namespace velna
