/*
 * Checks how a page's request for a new window is handled. handle_new_window_request always
 * answers Deny and never creates a window. It hands the URL to the system opener only when
 * url_scheme gives http, https, mailto or tel. The fake journals the opener as "open <url>", so an
 * empty journal proves nothing was opened.
 */
#include <gtest/gtest.h>

#include "bridge/links.h"
#include "fake_shell.h"

namespace velna {
namespace {

using testing::FakeApp;

struct LinkCase {
    const char* url;
    bool opened;
};

class NewWindowRequest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(NewWindowRequest, HandsOnlyTheFourSchemesToTheOpenerAndAlwaysDenies) {
    const auto& c = GetParam();
    FakeApp app;
    EXPECT_EQ(handle_new_window_request(app, c.url), shell::NewWindowDecision::Deny);
    if (c.opened) {
        EXPECT_EQ(app.journal, std::vector<std::string>{std::string("open ") + c.url});
    } else {
        EXPECT_TRUE(app.journal.empty()) << app.journal.front();
    }
    EXPECT_TRUE(app.created.empty());
}

// The rejected rows include near misses. Some schemes start like an accepted one (telnet, https+x,
// mailto2). Others are a bare scheme word, a scheme-relative path or a URL with a leading space.
// None of them may reach the opener.
INSTANTIATE_TEST_SUITE_P(
    Cases, NewWindowRequest,
    ::testing::Values(LinkCase{"https://example.com/fiche", true}, LinkCase{"http://example.com/", true},
                      LinkCase{"mailto:support@example.com?subject=Fiche", true},
                      LinkCase{"tel:+33123456789", true},
                      // The parser hands the scheme in lower case; text that
                      // was not normalised is compared the same way.
                      LinkCase{"HTTPS://EXAMPLE.COM/MAJUSCULES", true},
                      LinkCase{"ws://127.0.0.1:9/flux", false}, LinkCase{"wss://example.com/", false},
                      LinkCase{"ftp://ftp.example.com/pub/", false}, LinkCase{"file:///etc/hostname", false},
                      LinkCase{"javascript:alert(1)", false}, LinkCase{"data:text/html,<p>x</p>", false},
                      LinkCase{"about:blank", false}, LinkCase{"blob:https://example.com/1", false},
                      LinkCase{"telnet://example.com", false}, LinkCase{"https+x://example.com", false},
                      LinkCase{"mailto2:x@example.com", false}, LinkCase{"", false},
                      LinkCase{"https", false}, LinkCase{"//example.com/path", false},
                      LinkCase{" https://example.com/", false}));

// A failing opener is still called exactly once, and its error does not change the Deny answer.
TEST(NewWindowRequest, OpenerFailureIsDroppedAndStillDenies) {
    FakeApp app;
    app.fail_open_url = true;
    EXPECT_EQ(handle_new_window_request(app, "https://example.com/"), shell::NewWindowDecision::Deny);
    EXPECT_EQ(app.journal, std::vector<std::string>{"open https://example.com/"});
}

// A scheme must start with a letter and be followed by a colon. A leading digit, an empty name or
// no colon at all gives an empty string, while hyphens inside the name are kept.
TEST(UrlScheme, IsTheLowerCasedTextBeforeTheFirstColonWhenWellFormed) {
    EXPECT_EQ(url_scheme("HtTpS://x"), "https");
    EXPECT_EQ(url_scheme("tel:+33"), "tel");
    EXPECT_EQ(url_scheme("view-source:https://x"), "view-source");
    EXPECT_EQ(url_scheme("1http://x"), "");
    EXPECT_EQ(url_scheme(":x"), "");
    EXPECT_EQ(url_scheme("no scheme"), "");
}

}  // namespace
}  // namespace velna
