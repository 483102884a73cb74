/*
 * Parses the update endpoint's JSON answer into an Update and checks a signature's trusted comment
 * against it. read_check_answer maps the HTTP status, hands a 200 body to read_release, and turns
 * a release that is not newer than the running version into no update. read_release validates the
 * version and the optional texts, then uses read_package to take the url and signature from either
 * the flat members or the platform's entry. check_trusted_comment stands apart: it splits a
 * comment into its space-separated fields.
 */
#include "shell/updater/release.h"

#include <nlohmann/json.hpp>

#include <string>

#include "shell/updater/base64.h"
#include "shell/updater/http.h"
#include "shell/updater/minisign.h"

namespace velna::shell::updater {

namespace {

using nlohmann::json;

// A missing key and a value of the wrong type give different errors.
Result<std::string> required_text(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return Error{std::string("the release has no \"") + key + "\""};
    if (!it->is_string()) return Error{std::string("the release's \"") + key + "\" is not text"};
    return it->get<std::string>();
}

// Absent and JSON null both yield an empty optional. The outer Result carries type errors, and the
// inner optional carries presence.
Result<std::optional<std::string>> optional_text(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return Error{std::string("the release's \"") + key + "\" is not text"};
    return std::optional<std::string>(it->get<std::string>());
}

// The package's address and signature, from the flat members or from the
// platform's entry.
Result<void> read_package(const json& object, Update& update) {
    auto url = required_text(object, "url");
    if (!url) return url.error();
    if (!https_url_host(url.value())) return Error{"the release's \"url\" is not an https address"};

    auto encoded = required_text(object, "signature");
    if (!encoded) return encoded.error();
    auto decoded = base64_decode(encoded.value());
    if (!decoded) return Error{"the release's \"signature\" is not base64"};
    // What is kept is the decoded text of the .minisig file, not its base64.
    std::string signature(decoded->begin(), decoded->end());
    // The parsed signature is only used to refuse malformed input and is then discarded.
    if (auto parsed = read_signature(signature); !parsed)
        return Error{"the release's \"signature\" is not a minisign signature: " + parsed.error().message};

    // `update` is written only after both checks pass, so on an error its url and signature are
    // left as they were.
    update.url = std::move(url.value());
    update.signature = std::move(signature);
    return {};
}

}  // namespace

Result<Update> read_release(std::string_view body, std::string_view platform) {
    // Exceptions are turned off, so malformed JSON yields a discarded value instead of throwing.
    const json document = json::parse(body, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return Error{"the release is not a JSON object"};

    Update update;
    auto version = required_text(document, "version");
    if (!version) return version.error();
    // The text is stored as written, build metadata included; the parsed SemVer is not kept.
    if (!parse_semver(version.value())) return Error{"the release's version \"" + version.value() + "\" is not SemVer"};
    update.version = std::move(version.value());

    auto notes = optional_text(document, "notes");
    if (!notes) return notes.error();
    update.notes = std::move(notes.value());
    auto pub_date = optional_text(document, "pub_date");
    if (!pub_date) return pub_date.error();
    update.pub_date = std::move(pub_date.value());

    // When "platforms" is present, a missing entry is an error, with no fallback to the flat
    // members.
    if (auto platforms = document.find("platforms"); platforms != document.end()) {
        if (!platforms->is_object()) return Error{"the release's \"platforms\" is not an object"};
        auto entry = platforms->find(std::string(platform));
        if (entry == platforms->end()) return Error{"the release has no package for " + std::string(platform)};
        if (!entry->is_object()) return Error{"the release's entry for " + std::string(platform) + " is not an object"};
        if (auto read = read_package(*entry, update); !read) return read.error();
    } else if (auto read = read_package(document, update); !read) {
        return read.error();
    }
    return update;
}

Result<void> check_trusted_comment(std::string_view comment, std::string_view version,
                                   std::string_view platform, const SemVer& current) {
    // For "velna-chat 1.0.12 linux-x86_64 file:velna-chat", the fields are "velna-chat", "1.0.12"
    // and "linux-x86_64", and "file:velna-chat" is never read.
    std::string_view fields[3];
    for (auto& field : fields) {
        const std::size_t space = comment.find(' ');
        field = comment.substr(0, space);
        // Once no space is left, the comment becomes empty, so any fields still to be read come
        // out empty.
        comment = space == std::string_view::npos ? std::string_view() : comment.substr(space + 1);
    }
    if (fields[0] != RELEASE_PRODUCT) return Error{"the signature is not for " + std::string(RELEASE_PRODUCT)};
    // This is an exact text match, so "1.0.12+b" does not match "1.0.12" even though both have the
    // same precedence.
    if (fields[1] != version)
        return Error{"the release announces version " + std::string(version) + " but its signature names " +
                     std::string(fields[1])};
    if (fields[2] != platform)
        return Error{"the signature is for " + std::string(fields[2]) + ", not " + std::string(platform)};
    auto signed_version = parse_semver(fields[1]);
    if (!signed_version) return Error{"the signature names no SemVer version"};
    // A result of zero also fails, so re-signing the running version is refused.
    if (compare_precedence(*signed_version, current) <= 0)
        return Error{"the signed version " + std::string(fields[1]) + " is not newer than the running one"};
    return {};
}

Result<std::optional<Update>> read_check_answer(long status, std::string_view body,
                                                std::string_view platform, const SemVer& current) {
    // The body is not read for 204.
    if (status == 204) return std::optional<Update>();
    // Any other 2xx status is also an error here.
    if (status != 200) return Error{"the update endpoint answered status " + std::to_string(status)};
    auto release = read_release(body, platform);
    if (!release) return release.error();
    // read_release has checked that the version parses.
    const SemVer offered = *parse_semver(release.value().version);
    // With current 1.0.11, an offered 1.0.11 is no update rather than an error.
    if (compare_precedence(offered, current) <= 0) return std::optional<Update>();
    return std::optional<Update>(std::move(release.value()));
}

}  // namespace velna::shell::updater
