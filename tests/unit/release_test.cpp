/*
 * Tests the updater's reading of release announcements and its version checks. read_release
 * accepts either a flat object or one with a per-platform "platforms" table. It returns the
 * version, the URL, the signature decoded from base64 and the optional notes and date, or an
 * error. read_check_answer turns an HTTP status and body into no update, a newer release or an
 * error, measured against the running version. check_trusted_comment ties a signed comment to the
 * product, the announced version and the platform.
 */
#include "shell/updater/release.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "update_test_support.h"

namespace velna::shell::updater {
namespace {

using nlohmann::json;
using velna::testing::base64;

// The key read_release looks up inside "platforms".
const std::string PLATFORM = "linux-x86_64";

// The reader only checks the signature's form.
std::string signature_file(char fill) { return velna::testing::fake_signature_file(fill); }

// Flat form: every member sits at the top level, and the signature is the base64 of a whole
// signature file.
json flat_release() {
    return {{"version", "1.0.12"},
            {"url", "https://chat.example/releases/velna-chat-1.0.12"},
            {"signature", base64(signature_file('a'))},
            {"notes", "Corrections"},
            {"pub_date", "2024-05-02T10:00:00Z"}};
}

// Per-platform form with two entries. Only the PLATFORM entry should be read.
json platform_release() {
    return {{"version", "1.0.12"},
            {"platforms",
             {{"windows-x86_64", {{"url", "https://chat.example/setup.exe"}, {"signature", base64(signature_file('w'))}}},
              {PLATFORM, {{"url", "https://cdn.example/linux"}, {"signature", base64(signature_file('l'))}}}}}};
}

TEST(ReleaseDescription, ReadsTheFlatForm) {
    auto update = read_release(flat_release().dump(), PLATFORM);
    ASSERT_TRUE(update) << update.error().message;
    EXPECT_EQ(update.value().version, "1.0.12");
    EXPECT_EQ(update.value().url, "https://chat.example/releases/velna-chat-1.0.12");
    // The stored signature is the decoded file text, not the base64 given in the JSON.
    EXPECT_EQ(update.value().signature, signature_file('a')) << "the signature file's text, decoded";
    EXPECT_EQ(update.value().notes, "Corrections");
    EXPECT_EQ(update.value().pub_date, "2024-05-02T10:00:00Z");
}

// Once "platforms" is present, the flat url and signature are ignored, and the entry does not
// supply notes or a date.
TEST(ReleaseDescription, ReadsOnlyThisPlatformsEntry) {
    json release = platform_release();
    // Flat members beside "platforms" are not read.
    release["url"] = "https://chat.example/flat";
    release["signature"] = base64(signature_file('f'));
    auto update = read_release(release.dump(), PLATFORM);
    ASSERT_TRUE(update) << update.error().message;
    EXPECT_EQ(update.value().url, "https://cdn.example/linux");
    EXPECT_EQ(update.value().signature, signature_file('l'));
    EXPECT_FALSE(update.value().notes);
    EXPECT_FALSE(update.value().pub_date);
}

// null for notes or pub_date reads as absent rather than as an error.
TEST(ReleaseDescription, OptionalTextsMayBeNull) {
    json release = flat_release();
    release["notes"] = nullptr;
    release["pub_date"] = nullptr;
    auto update = read_release(release.dump(), PLATFORM);
    ASSERT_TRUE(update) << update.error().message;
    EXPECT_FALSE(update.value().notes);
    EXPECT_FALSE(update.value().pub_date);
}

TEST(ReleaseDescription, RefusesMissingMembersWrongTypesAndBadValues) {
    struct Case {
        const char* what;
        std::string body;
    };
    // A discarded JSON value serves as the sentinel for "remove this member". Any other value
    // replaces the member.
    auto flat_with = [](const char* key, json value) {
        json r = flat_release();
        if (value.is_discarded()) {
            r.erase(key);
        } else {
            r[key] = value;
        }
        return r.dump();
    };
    auto entry_with = [](const char* key, json value) {
        json r = platform_release();
        if (value.is_discarded()) {
            r["platforms"][PLATFORM].erase(key);
        } else {
            r["platforms"][PLATFORM][key] = value;
        }
        return r.dump();
    };
    // A value of json::value_t::discarded, used only as the removal sentinel for the helpers
    // above.
    const json missing = json(json::value_t::discarded);
    // Among the refusals: the version must be strict SemVer with no "v", the URL must be absolute
    // https, and the signature must be base64 of a text shaped like a signature file. Both the
    // base64 of other text and the raw, unencoded file text are refused.
    const std::vector<Case> cases = {
        {"not JSON", "{\"version\": "},
        {"empty body", ""},
        {"an array", "[]"},
        {"a string", "\"1.0.12\""},
        {"no version", flat_with("version", missing)},
        {"no url", flat_with("url", missing)},
        {"no signature", flat_with("signature", missing)},
        {"version as a number", flat_with("version", 1.012)},
        {"version not SemVer", flat_with("version", "1.0")},
        {"version with a v", flat_with("version", "v1.0.12")},
        {"url as a number", flat_with("url", 5)},
        {"url over http", flat_with("url", "http://chat.example/velna-chat")},
        {"relative url", flat_with("url", "/releases/velna-chat")},
        {"signature as an array", flat_with("signature", json::array({"x"}))},
        {"signature not base64", flat_with("signature", "not base64!")},
        {"signature of something else", flat_with("signature", base64("hello\n"))},
        {"signature not encoded", flat_with("signature", signature_file('a'))},
        {"notes as a number", flat_with("notes", 3)},
        {"pub_date as an object", flat_with("pub_date", json::object())},
        {"platforms as an array", flat_with("platforms", json::array())},
        {"no entry for this platform",
         json{{"version", "1.0.12"},
              {"platforms", {{"windows-x86_64", {{"url", "https://a.example/x"}, {"signature", base64(signature_file('w'))}}}}}}
             .dump()},
        {"entry as a string", [] {
             json r = platform_release();
             r["platforms"][PLATFORM] = "https://cdn.example/linux";
             return r.dump();
         }()},
        {"entry without url", entry_with("url", missing)},
        {"entry without signature", entry_with("signature", missing)},
        {"entry url as a number", entry_with("url", 1)},
    };
    // Every case must fail. The message prints the failing body.
    for (const auto& c : cases) {
        EXPECT_FALSE(read_release(c.body, PLATFORM)) << c.what << ": " << c.body;
    }
}

// 204 means no update whatever the body. 200 needs a valid release, which counts only if strictly
// newer by SemVer precedence: 1.0.11+build.5 equals 1.0.11, and 1.0.11-rc.1 ranks below it, so
// neither is an update. Any other status, even 201 with a valid body, is an error.
TEST(CheckAnswer, TellsNoUpdateNewerReleaseOrError) {
    const SemVer current = *parse_semver("1.0.11");
    auto body_for = [](const char* version) {
        json r = flat_release();
        r["version"] = version;
        return r.dump();
    };
    struct Case {
        long status;
        std::string body;
        enum { None, Update, Fails } expect;
    };
    const std::vector<Case> cases = {
        {204, "", Case::None},
        {204, "not even JSON", Case::None},
        {200, body_for("1.0.12"), Case::Update},
        {200, body_for("1.1.0"), Case::Update},
        {200, body_for("2.0.0-alpha"), Case::Update},
        {200, body_for("1.0.12-rc.1"), Case::Update},
        {200, body_for("1.0.11"), Case::None},
        {200, body_for("1.0.11+build.5"), Case::None},
        {200, body_for("1.0.11-rc.1"), Case::None},
        {200, body_for("1.0.10"), Case::None},
        {200, body_for("0.9.99"), Case::None},
        {200, body_for("1.0"), Case::Fails},
        {200, "", Case::Fails},
        {200, "{}", Case::Fails},
        {201, body_for("1.0.12"), Case::Fails},
        {304, "", Case::Fails},
        {404, "", Case::Fails},
        {500, body_for("1.0.12"), Case::Fails},
    };
    for (const auto& c : cases) {
        auto answer = read_check_answer(c.status, c.body, PLATFORM, current);
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        switch (c.expect) {
            case Case::None:
                ASSERT_TRUE(answer) << answer.error().message;
                EXPECT_FALSE(answer.value());
                break;
            case Case::Update:
                ASSERT_TRUE(answer) << answer.error().message;
                ASSERT_TRUE(answer.value());
                // The reported version must be the announced string itself.
                EXPECT_EQ(answer.value()->version, json::parse(c.body)["version"]);
                break;
            case Case::Fails:
                EXPECT_FALSE(answer);
                break;
        }
    }
}

}  // namespace
}  // namespace velna::shell::updater

namespace velna::shell::updater {
namespace {

// The signed trusted comment binds a release to its version and platform:
// an announcement may only name the version that was signed, and only a
// newer one than the running program.
TEST(TrustedComment, BindsTheAnnouncedVersionAndPlatform) {
    // Accepted comments read "velna-chat VERSION PLATFORM" with single spaces, optionally followed
    // by more words. VERSION must equal the announced string, build metadata included, and must be
    // newer than 1.0.11. PLATFORM must equal the running platform.
    const SemVer current = *parse_semver("1.0.11");
    struct Case {
        const char* comment;
        const char* version;  // as announced by the description
        bool accepted;
    };
    const Case cases[] = {
        {"velna-chat 1.0.12 linux-x86_64", "1.0.12", true},
        {"velna-chat 1.0.12 linux-x86_64 file:velna-chat", "1.0.12", true},
        {"velna-chat 2.0.0-rc.1+b5 linux-x86_64", "2.0.0-rc.1+b5", true},
        // An old signed build announced as a newer version: a downgrade.
        {"velna-chat 1.0.5 linux-x86_64", "99.0.0", false},
        {"velna-chat 1.0.5 linux-x86_64", "1.0.5", false},
        // Signed for this very version, or an older one.
        {"velna-chat 1.0.11 linux-x86_64", "1.0.11", false},
        {"velna-chat 1.0.12 linux-aarch64", "1.0.12", false},
        {"velna-chat 1.0.12 windows-x86_64", "1.0.12", false},
        {"other-product 1.0.12 linux-x86_64", "1.0.12", false},
        {"velna-chat 1.0.12+other linux-x86_64", "1.0.12", false},
        {"velna-chat 1.0.12", "1.0.12", false},
        {"velna-chat  1.0.12 linux-x86_64", "1.0.12", false},
        {"timestamp:1700000000\tfile:velna-chat", "1.0.12", false},
        {"", "1.0.12", false},
    };
    // Only whether a result is returned matters here, so it is cast to bool.
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<bool>(check_trusted_comment(c.comment, c.version, PLATFORM, current)), c.accepted)
            << "\"" << c.comment << "\" announced as " << c.version;
    }
}

}  // namespace
}  // namespace velna::shell::updater
