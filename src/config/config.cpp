/*
 * Builds run-time strings and the shell's start-up record from config.h's build-time constants. A
 * page address is the server origin, a fixed path and an identifier appended with no escaping.
 * make_shell_config copies the identity, certificate, page grants, opener scope and icon bytes
 * into a fresh ShellConfig.
 */
#include "config/config.h"

#include "config/grants.h"
#include "core/labels.h"

namespace velna {

std::string task_page_url(uint32_t task_id) {
    std::string url(SERVER_ORIGIN);
    url += TASK_PAGE_PATH;
    // A task id of 42 gives SERVER_ORIGIN followed by "/taches/fenetre/42".
    url += std::to_string(task_id);
    return url;
}

std::string order_page_url(const std::string& reference) {
    std::string url(SERVER_ORIGIN);
    url += ORDER_PAGE_PATH;
    url += reference;
    return url;
}

shell::ShellConfig make_shell_config() {
    shell::ShellConfig config;
    config.product_name = PRODUCT_NAME;
    config.version = APP_VERSION;
    config.identifier = APP_IDENTIFIER;
    config.bundle_type = build::BUNDLE_TYPE;
    config.server_origin = SERVER_ORIGIN;
    config.server_cert_pem = build::SERVER_CERT_PEM;
    config.local_page_html = build::LOCAL_PAGE_HTML;
    config.grants = page_grants();
    config.main_window = MAIN_LABEL;
    config.opener_scope.assign(OPENER_SCOPE.begin(), OPENER_SCOPE.end());
    for (const auto& icon : build::ICON_PNGS) {
        config.icon_pngs.emplace_back(icon.png.begin(), icon.png.end());
    }
    return config;
}

}  // namespace velna
