// What the program hands the shell when it builds the application: identity,
// the chat server's origin and its optional extra certificate, the page
// grants and the application icon. Built once, never modified afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/page/grants.h"

namespace velna::shell {

struct ShellConfig {
    std::string product_name;    // "VELNA Chat"
    std::string version;         // "1.0.11"
    std::string identifier;      // reverse-domain application identifier
    std::string bundle_type;     // "bin" (updates itself) or "deb" (package manager)
    std::string server_origin;   // "https://host[:port]"
    std::string server_cert_pem; // extra certificate trusted for the server's host only; may be empty
    // The built-in local page, served at APP_ORIGIN + LOCAL_PAGE_PATH; no
    // window of the program loads it.
    std::string local_page_html;
    Grants grants;
    // The label of the window a click on one of the pages' desktop
    // notifications brings forward.
    std::string main_window;
    // Patterns (see scope_matches) of the addresses the opener service may
    // open for a page; any other address is refused.
    std::vector<std::string> opener_scope;
    // The application icon as PNG files of several sizes, smallest first.
    std::vector<std::vector<uint8_t>> icon_pngs;
};

}  // namespace velna::shell
