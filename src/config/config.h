// The application's fixed configuration: identity, the addresses on the chat
// server, the update settings and what the shell is handed at start. Every
// value is decided at build time and none is ever changed at run time. Every
// server address is SERVER_ORIGIN followed by a path, so changing the origin
// alone moves all of them together.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/config.h"
#include "velna_build_config.h"

namespace velna {

namespace config_detail {

// A string literal joined at compile time, so that the page addresses are
// constants with no static initialisation order to worry about.
template <std::size_t N>
struct JoinedText {
    char chars[N] = {};
    constexpr std::string_view view() const { return {chars, N - 1}; }
};

template <std::size_t A, std::size_t B>
constexpr JoinedText<A + B - 1> join(const char (&a)[A], const char (&b)[B]) {
    JoinedText<A + B - 1> out;
    for (std::size_t i = 0; i + 1 < A; ++i) out.chars[i] = a[i];
    for (std::size_t i = 0; i < B; ++i) out.chars[A - 1 + i] = b[i];
    return out;
}

inline constexpr auto main_page_url = join(build::SERVER_ORIGIN, "/vuexy/app-chat/standalone");
inline constexpr auto notif_page_url = join(build::SERVER_ORIGIN, "/vuexy/app-chat/notif");
inline constexpr auto update_endpoint =
    join(build::SERVER_ORIGIN, "/api/chat-app/version/{{target}}/{{arch}}/{{current_version}}");
inline constexpr auto permitted_page_pattern = join(build::SERVER_ORIGIN, "/*");

}  // namespace config_detail

// Identity.
inline constexpr std::string_view PRODUCT_NAME = "VELNA Chat";
inline constexpr std::string_view APP_VERSION = "1.0.11";
inline constexpr std::string_view APP_IDENTIFIER = build::APP_IDENTIFIER;
inline constexpr std::string_view PACKAGE_NAME = "velna-chat";
inline constexpr std::string_view PACKAGE_AUTHORS = "VELNA";
inline constexpr std::string_view PACKAGE_DESCRIPTION = "Velna Chat — Application de messagerie légère";
// How this build is installed: "bin", a copy of its own that replaces
// itself on update, or "deb", a Debian package that only the package
// manager replaces.
inline constexpr std::string_view BUNDLE_TYPE = build::BUNDLE_TYPE;

// The chat server and the pages the windows load.
inline constexpr std::string_view SERVER_ORIGIN = build::SERVER_ORIGIN;
inline constexpr std::string_view MAIN_PAGE_URL = config_detail::main_page_url.view();
inline constexpr std::string_view NOTIF_PAGE_URL = config_detail::notif_page_url.view();
inline constexpr std::string_view TASK_PAGE_PATH = "/taches/fenetre/";
inline constexpr std::string_view ORDER_PAGE_PATH = "/recherche/fenetre/";
// The pages the grants apply to: any path on the server's origin.
inline constexpr std::string_view PERMITTED_PAGE_PATTERN = config_detail::permitted_page_pattern.view();

// Update settings. The updater fills in the three placeholders.
inline constexpr std::string_view UPDATE_ENDPOINT = config_detail::update_endpoint.view();
inline constexpr std::array<std::string_view, 1> UPDATE_ENDPOINTS = {UPDATE_ENDPOINT};
// The release signer's minisign public-key file (comment line and key line),
// base64 on one line.
inline constexpr std::string_view UPDATE_PUBKEY = build::UPDATE_PUBKEY;

// The built-in local page, served at the application's own origin. No window
// loads it; it exists so that the application origin has a document.
inline constexpr std::string_view LOCAL_PAGE_PATH = "/index.html";
inline constexpr std::string_view LOCAL_PAGE_HTML =
    "<!DOCTYPE html>\n<html lang=\"fr\"><head><meta charset=\"utf-8\"><title>VELNA Chat</title></head>"
    "<body></body></html>\n";

// The task page of an id (1 to 4294967295), in plain decimal.
std::string task_page_url(uint32_t task_id);
// The order page of a reference already formed by form_order_reference
// (a capital C and digits, so it needs no escaping).
std::string order_page_url(const std::string& reference);

// Everything the shell is given when the application is built: identity,
// origin and extra certificate, the page grants, the opener's scope and the
// application icon files.
shell::ShellConfig make_shell_config();

}  // namespace velna
