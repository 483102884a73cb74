// Work posted to the user-interface thread: what is held back goes out
// before any later posted work runs.
#include "shell/gtk/ui_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velna::shell::gtk {
namespace {

TEST(PostedWork, WhatIsHeldBackGoesOutBeforeEveryLaterPieceOfPostedWork) {
    mark_ui_thread();
    std::vector<std::string> log;
    bool done = false;
    set_before_posted_work([&] { log.push_back("send held"); });
    ASSERT_TRUE(post_to_ui_held([&] { log.push_back("held 1"); }));
    ASSERT_TRUE(post_to_ui_held([&] { log.push_back("held 2"); }));
    ASSERT_TRUE(post_to_ui([&] { log.push_back("work"); }));
    ASSERT_TRUE(post_to_ui_after(1, [&] {
        log.push_back("timer");
        done = true;
    }));
    const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (!done && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
    set_before_posted_work(nullptr);

    EXPECT_EQ(log, (std::vector<std::string>{"held 1", "held 2", "send held", "work", "send held", "timer"}));

    // Once cleared, posted work runs alone.
    log.clear();
    done = false;
    ASSERT_TRUE(post_to_ui([&] {
        log.push_back("work");
        done = true;
    }));
    while (!done && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
    EXPECT_EQ(log, (std::vector<std::string>{"work"}));
}

}  // namespace
}  // namespace velna::shell::gtk
