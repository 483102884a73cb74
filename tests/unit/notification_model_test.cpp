/*
 * Exercises the notification model from names to requests. Importance names parse to an Importance
 * and map to a freedesktop urgency byte. build_request combines the content, the capabilities read
 * from the server's list, an optional channel and a desktop entry. Category strings are checked
 * against a fixed grammar.
 */
#include "shell/page/notification_model.h"

#include <gtest/gtest.h>

namespace velna {
namespace {

namespace n = shell::notify;

// Three importances, none, min and low, all collapse to urgency 0, default gives 1 and high gives
// 2, and each name must come back unchanged from importance_name.
TEST(NotificationModel, ImportanceMapsToFreedesktopUrgency) {
    struct Case {
        const char* name;
        uint8_t urgency;
    } cases[] = {{"none", 0}, {"min", 0}, {"low", 0}, {"default", 1}, {"high", 2}};
    for (const auto& c : cases) {
        auto importance = n::importance_from_name(c.name);
        ASSERT_TRUE(importance) << c.name;
        EXPECT_EQ(n::urgency_for(*importance), c.urgency) << c.name;
        EXPECT_EQ(n::importance_name(*importance), c.name);
    }
    // Lookup is exact and case-sensitive, so "High" fails just like an unknown name.
    EXPECT_FALSE(n::importance_from_name("urgent"));
    EXPECT_FALSE(n::importance_from_name("High"));
}

TEST(NotificationModel, RequestFollowsWhatTheServerCanDo) {
    // The body holds every character that markup escaping touches. The actions include one with
    // the reserved id "default", whose own title is dropped: with the actions capability the list
    // starts with default and a title build_request supplies, then the rest in order.
    const n::NotificationContent content{"Marie", "a < b & \"c\"", "mail-unread",
                                         {{"reply", "Répondre"}, {"default", "ignored"}, {"mute", "Muet"}}};
    struct Case {
        std::vector<std::string> caps;
        std::string body;
        std::vector<std::string> actions;
    } cases[] = {
        {{}, "a < b & \"c\"", {}},
        {{"body"}, "a < b & \"c\"", {}},
        {{"body", "body-markup"}, "a &lt; b &amp; &quot;c&quot;", {}},
        {{"body", "actions"}, "a < b & \"c\"", {"default", "Ouvrir", "reply", "Répondre", "mute", "Muet"}},
    };
    for (const auto& c : cases) {
        // With no channel the urgency is 1, the default importance.
        auto request = n::build_request(content, n::read_capabilities(c.caps), std::nullopt, "com.velna.chat");
        EXPECT_EQ(request.summary, "Marie");
        EXPECT_EQ(request.body, c.body);
        EXPECT_EQ(request.actions, c.actions);
        EXPECT_EQ(request.urgency, 1);
        EXPECT_EQ(request.desktop_entry, "com.velna.chat");
        EXPECT_EQ(request.icon, "mail-unread");
    }
}

TEST(NotificationModel, ChannelGivesUrgencyAndCategory) {
    n::Channel channel{"urgent", "Urgent", "", n::Importance::High, "im.received"};
    auto request = n::build_request({"t", "", "", {}}, {}, channel, "x");
    EXPECT_EQ(request.urgency, 2);
    EXPECT_EQ(request.category, "im.received");
}

TEST(NotificationModel, CategoryTable) {
    for (const char* good : {"im", "im.received", "x-velna.chat", "email.arrived"}) EXPECT_TRUE(n::is_category(good)) << good;
    for (const char* bad : {"", ".im", "im.", "im..x", "IM", "im received", "im/x"}) EXPECT_FALSE(n::is_category(bad)) << bad;
}

}  // namespace
}  // namespace velna
