// The updater's reading of GIO's proxy answers into libcurl's proxy form.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/updater/proxy.h"

namespace velna::shell::updater {
namespace {

struct Case {
    const char* gio;
    std::optional<std::string> curl;
};

TEST(UpdaterProxy, GioAnswersBecomeLibcurlProxiesOrAreRefused) {
    const Case cases[] = {
        {"direct://", std::string()},
        {"DIRECT://", std::string()},
        {"http://proxy.example:3128", std::string("http://proxy.example:3128")},
        {"HTTP://proxy.example:3128", std::string("http://proxy.example:3128")},
        {"http://user:secret@proxy.example:3128", std::string("http://user:secret@proxy.example:3128")},
        {"https://proxy.example:443", std::string("https://proxy.example:443")},
        {"http://[::1]:8080", std::string("http://[::1]:8080")},
        // Names are resolved at a SOCKS 5 proxy, as GIO itself does.
        {"socks://10.0.0.1:1080", std::string("socks5h://10.0.0.1:1080")},
        {"socks5://10.0.0.1:1080", std::string("socks5h://10.0.0.1:1080")},
        {"socks4a://10.0.0.1:1080", std::string("socks4a://10.0.0.1:1080")},
        {"socks4://10.0.0.1:1080", std::string("socks4://10.0.0.1:1080")},
        // Kinds libcurl does not speak, and answers without a host.
        {"ftp://proxy.example:21", std::nullopt},
        {"pac+http://wpad/wpad.dat", std::nullopt},
        {"http://", std::nullopt},
        {"http://:3128", std::nullopt},
        {"socks:///x", std::nullopt},
        {"", std::nullopt},
        {"proxy.example:3128", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(curl_proxy_form(c.gio), c.curl) << c.gio;
    }
}

}  // namespace
}  // namespace velna::shell::updater
