#include "shell/external_url.h"

#include <gtest/gtest.h>

#include <string>

namespace velna::shell {
namespace {

struct UrlCase {
    const char* name;
    std::string given;
    const char* handed_on;  // null: refused
};

class ExternalUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ExternalUrl, IsParsedAndWrittenAgainOrRefused) {
    const auto& c = GetParam();
    auto url = external_url(c.given);
    if (c.handed_on) {
        ASSERT_TRUE(url) << url.error().message;
        EXPECT_EQ(url.value(), c.handed_on);
        // What is handed on reads back as itself.
        auto again = external_url(url.value());
        ASSERT_TRUE(again) << again.error().message;
        EXPECT_EQ(again.value(), url.value());
    } else {
        EXPECT_FALSE(url) << "handed on as " << url.value();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExternalUrl,
    ::testing::Values(
        UrlCase{"Https", "https://example.com/fiche?id=4#haut", "https://example.com/fiche?id=4#haut"},
        UrlCase{"HttpWithPort", "http://example.com:8080", "http://example.com:8080/"},
        UrlCase{"SchemeAndHostInLowerCase", "HTTPS://EXAMPLE.COM/MAJUSCULES", "https://example.com/MAJUSCULES"},
        UrlCase{"Ipv6Host", "https://[2001:db8::1]:8443/x", "https://[2001:db8::1]:8443/x"},
        UrlCase{"UnsafeCharactersEncoded", "https://example.com/a b\"<>`{}|^\\?q=x y",
                "https://example.com/a%20b%22%3C%3E%60%7B%7D%7C%5E%5C?q=x%20y"},
        UrlCase{"NonAsciiPathEncoded", "https://example.com/caf\xc3\xa9", "https://example.com/caf%C3%A9"},
        UrlCase{"LonePercentEncoded", "https://example.com/100%", "https://example.com/100%25"},
        UrlCase{"EncodedBytesKept", "https://example.com/%2e%2E/%41", "https://example.com/%2e%2E/%41"},
        UrlCase{"SecondHashEncoded", "https://example.com/#a#b", "https://example.com/#a%23b"},
        UrlCase{"UserName", "https://user@example.com/", nullptr},
        UrlCase{"UserAndPassword", "https://user:secret@example.com/", nullptr},
        UrlCase{"EmptyUserInfo", "https://@example.com/", nullptr},
        UrlCase{"EncodedAtInHost", "https://user%40example.com/", nullptr},
        UrlCase{"BackslashAuthority", "https:\\\\example.com\\x", nullptr},
        UrlCase{"NoSlashes", "https:example.com", nullptr},
        UrlCase{"NoHost", "https:///path", nullptr},
        UrlCase{"BadPort", "https://example.com:99999/", nullptr},
        UrlCase{"PortNotDigits", "https://example.com:80a/", nullptr},
        UrlCase{"NonAsciiHost", "https://ex\xc3\xa4mple.com/", nullptr},
        UrlCase{"ControlCharacter", "https://example.com/\n", nullptr},
        UrlCase{"LeadingSpace", " https://example.com/", nullptr},
        UrlCase{"Mailto", "mailto:support@example.com?subject=Fiche", "mailto:support@example.com?subject=Fiche"},
        UrlCase{"MailtoKeepsTheFiveFields",
                "MAILTO:a@example.com?to=b@example.com&cc=c@example.com&bcc=d@example.com&subject=S&body=B",
                "mailto:a@example.com?to=b@example.com&cc=c@example.com&bcc=d@example.com&subject=S&body=B"},
        UrlCase{"MailtoDropsAttach", "mailto:a@example.com?attach=/home/u/.ssh/id_rsa&subject=Hi",
                "mailto:a@example.com?subject=Hi"},
        UrlCase{"MailtoDropsEveryOtherField",
                "mailto:a@example.com?Attachment=%2Fetc%2Fpasswd&X-Header=1&in-reply-to=x&body=ok",
                "mailto:a@example.com?body=ok"},
        UrlCase{"MailtoFieldNamesCompareDecodedAndInAnyCase",
                "mailto:a@example.com?%61ttach=/etc/passwd&SUBJECT=Hi&B%4Fdy=x",
                "mailto:a@example.com?SUBJECT=Hi&B%4Fdy=x"},
        UrlCase{"MailtoOnlyUnknownFields", "mailto:a@example.com?attach=/etc/passwd", "mailto:a@example.com"},
        UrlCase{"MailtoNoAddress", "mailto:?to=a@example.com&body=x", "mailto:?to=a@example.com&body=x"},
        UrlCase{"MailtoFieldWithoutValue", "mailto:a@example.com?attach&subject=Hi",
                "mailto:a@example.com?subject=Hi"},
        UrlCase{"MailtoHashEncoded", "mailto:a@example.com?subject=a#b", "mailto:a@example.com?subject=a%23b"},
        UrlCase{"Tel", "tel:+33123456789", "tel:+33123456789"},
        UrlCase{"TelWithSeparators", "TEL:+33-1-23.45(67)89;ext=12", "tel:+33-1-23.45(67)89;ext=12"},
        UrlCase{"TelSpaceEncoded", "tel:+33 1 23", "tel:+33%201%2023"},
        UrlCase{"File", "file:///etc/hostname", nullptr},
        UrlCase{"Javascript", "javascript:alert(1)", nullptr},
        UrlCase{"Ftp", "ftp://example.com/", nullptr},
        UrlCase{"NoScheme", "example.com/x", nullptr},
        UrlCase{"Empty", "", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velna::shell
