/*
 * Checks the configuration compiled into the program. It covers the server origin and every server
 * address built on it, the task and order page helpers, the fixed identity strings and the shape
 * of the update key. It also checks the shell configuration from make_shell_config, which carries
 * those values together with the grants, the opener scope, the icons and an optional certificate.
 * on_origin prefixes a path with SERVER_ORIGIN, so each address test asserts that the address is
 * exactly the origin followed by its path.
 */
#include "config/config.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "config/grants.h"

namespace velna {
namespace {

std::string on_origin(std::string_view path) { return std::string(SERVER_ORIGIN) + std::string(path); }

TEST(Config, ServerOriginIsSchemeAndHostOnly) {
    const std::string origin(SERVER_ORIGIN);
    ASSERT_TRUE(origin.starts_with("https://"));
    const auto authority = origin.substr(8);
    EXPECT_FALSE(authority.empty());
    EXPECT_EQ(authority.find_first_of("/?#@"), std::string::npos) << origin;
}

TEST(Config, EveryServerAddressIsTheOriginFollowedByItsPath) {
    EXPECT_EQ(MAIN_PAGE_URL, on_origin("/vuexy/app-chat/standalone"));
    EXPECT_EQ(NOTIF_PAGE_URL, on_origin("/vuexy/app-chat/notif"));
    EXPECT_EQ(UPDATE_ENDPOINT, on_origin("/api/chat-app/version/{{target}}/{{arch}}/{{current_version}}"));
    EXPECT_EQ(PERMITTED_PAGE_PATTERN, on_origin("/*"));
    ASSERT_EQ(UPDATE_ENDPOINTS.size(), 1u);
    EXPECT_EQ(UPDATE_ENDPOINTS[0], UPDATE_ENDPOINT);
}

TEST(Config, TaskAndOrderPagesAppendTheIdentifier) {
    EXPECT_EQ(task_page_url(42), on_origin("/taches/fenetre/42"));
    EXPECT_EQ(task_page_url(1), on_origin("/taches/fenetre/1"));
    // 4294967295 is the largest unsigned 32-bit value, so this checks that the identifier is
    // printed in full, without sign or truncation.
    EXPECT_EQ(task_page_url(4294967295u), on_origin("/taches/fenetre/4294967295"));
    EXPECT_EQ(order_page_url("C12345"), on_origin("/recherche/fenetre/C12345"));
}

TEST(Config, IdentityIsFixed) {
    EXPECT_EQ(PRODUCT_NAME, "VELNA Chat");
    EXPECT_EQ(APP_VERSION, "1.0.11");
    EXPECT_EQ(PACKAGE_NAME, "velna-chat");
    EXPECT_EQ(PACKAGE_AUTHORS, "VELNA");
    EXPECT_EQ(PACKAGE_DESCRIPTION, "Velna Chat — Application de messagerie légère");
    EXPECT_FALSE(APP_IDENTIFIER.empty());
}

TEST(Config, UpdateKeyIsOneBase64Line) {
    // Exactly 152 characters, all from the base64 alphabet or the padding sign, so there are no
    // spaces or line breaks.
    EXPECT_EQ(UPDATE_PUBKEY.size(), 152u);
    EXPECT_EQ(UPDATE_PUBKEY.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string_view::npos);
}

// Reads a big-endian 32-bit value from a PNG header.
uint32_t be32(const std::vector<uint8_t>& bytes, size_t at) {
    // Most significant byte first: bytes 00 00 00 20 give 32. The caller must ensure that at + 3
    // is within the vector.
    return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) | (uint32_t{bytes[at + 2]} << 8) |
           uint32_t{bytes[at + 3]};
}

TEST(ShellConfig, CarriesIdentityOriginGrantsScopeAndIcons) {
    const auto config = make_shell_config();
    EXPECT_EQ(config.product_name, PRODUCT_NAME);
    EXPECT_EQ(config.version, APP_VERSION);
    EXPECT_EQ(config.identifier, APP_IDENTIFIER);
    EXPECT_EQ(config.server_origin, SERVER_ORIGIN);
    EXPECT_EQ(config.grants.size(), page_grants().size());
    EXPECT_EQ(config.opener_scope.size(), OPENER_SCOPE.size());

    // Square RGBA PNGs, 8 bits per channel, not interlaced, smallest first,
    // with the 32-pixel icon among them.
    ASSERT_FALSE(config.icon_pngs.empty());
    uint32_t previous = 0;
    bool has_32 = false;
    for (const auto& png : config.icon_pngs) {
        // 33 bytes cover the 8-byte PNG signature plus the whole IHDR chunk (length, type, 13 data
        // bytes, CRC). In it the width sits at offset 16, the height at 20, the bit depth at 24,
        // the colour type at 25 and the interlace flag at 28.
        ASSERT_GE(png.size(), 33u);
        EXPECT_EQ(std::vector<uint8_t>(png.begin(), png.begin() + 8),
                  (std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}));
        const uint32_t width = be32(png, 16);
        EXPECT_EQ(be32(png, 20), width);
        EXPECT_EQ(png[24], 8);   // bit depth
        EXPECT_EQ(png[25], 6);   // colour type RGBA
        EXPECT_EQ(png[28], 0);   // not interlaced
        // Widths must strictly increase, so the icons are sorted smallest first and no size
        // appears twice.
        EXPECT_GT(width, previous);
        previous = width;
        has_32 = has_32 || width == 32;
    }
    EXPECT_TRUE(has_32);
}

TEST(ShellConfig, EmbedsCertificatesOnly) {
    const std::string pem(make_shell_config().server_cert_pem);
    // An empty certificate skips the test rather than failing it. Otherwise the text must open as
    // a PEM certificate and contain no private key block.
    if (pem.empty()) GTEST_SKIP() << "this build names no server certificate";
    EXPECT_TRUE(pem.starts_with("-----BEGIN CERTIFICATE-----")) << pem;
    EXPECT_EQ(pem.find("PRIVATE KEY"), std::string::npos);
}

}  // namespace
}  // namespace velna
