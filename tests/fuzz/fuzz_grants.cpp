// The grant matchers, on a pattern and a text split at the first newline.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/page/grants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velna::shell;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = text.find('\n');
    const std::string_view pattern = text.substr(0, cut);
    const std::string_view subject = cut == std::string_view::npos ? std::string_view{} : text.substr(cut + 1);
    (void)url_matches(pattern, subject);
    (void)label_matches(pattern, subject);
    (void)scope_matches(pattern, subject);
    // Without a "*", a pattern is the one label and the one text it names.
    if (pattern.find('*') == std::string_view::npos) {
        if (!label_matches(pattern, pattern) || !scope_matches(pattern, pattern)) std::abort();
    }
    Grants grants{{"event.emit", {std::string(pattern)}, {false, std::string(pattern)}}};
    (void)is_permitted(grants, "event.emit", subject, subject);
    (void)granted_origins(grants, "event.emit");
    return 0;
}
