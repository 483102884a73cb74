// The update endpoint's answer and the release description it carries.
//
// Status 204: no update. Status 200: a JSON object describing the newest
// release:
//
//   {"version": "1.0.12",                       SemVer 2.0.0, required
//    "url": "https://host/velna-chat-1.0.12",    the package, https
//    "signature": "dW50cnVzdGVk...",             base64 of the whole text of
//                                                the package's .minisig file
//    "notes": "...", "pub_date": "..."}          optional texts
//
// Instead of the flat "url" and "signature", the object may carry
// "platforms": {"linux-x86_64": {"url": ..., "signature": ...}, ...}; then
// only the running platform's entry counts, and the flat members are not
// read. Any other status, or a body that is not such a description, is an
// error; a release that is not newer than the running version is no update.
#pragma once

#include <optional>
#include <string_view>

#include "shell/result.h"
#include "shell/updater.h"
#include "shell/updater/version.h"

namespace velna::shell::updater {

// The description in a 200 body, for `platform` ("linux-x86_64"). A
// missing or mistyped required member, a version that does not parse, a url
// that is not an absolute https address, or a signature that is not the
// base64 of a well-formed minisign signature file, is an error. "notes" and
// "pub_date" may be absent or null; any other type is an error.
Result<Update> read_release(std::string_view body, std::string_view platform);

// The product name every release's trusted comment begins with.
inline constexpr std::string_view RELEASE_PRODUCT = "velna-chat";

// The trusted comment of a release's signature, as scripts/sign-release
// writes it: "velna-chat VERSION PLATFORM", single spaces between, optionally
// followed by " " and fields that are not read ("file:velna-chat"). The
// description around the signature is not signed; this comment is, so it
// decides what the package is. Succeeds only when the comment names this
// product, exactly `version` (the version the description announces) and
// `platform`, and that version is newer than `current`. The comment must
// have been verified (verify_trusted_comment) for this to mean anything.
Result<void> check_trusted_comment(std::string_view comment, std::string_view version,
                                   std::string_view platform, const SemVer& current);

// The endpoint's whole answer: 204 is no update; 200 is the release when its
// version has higher precedence than `current`, and no update otherwise.
Result<std::optional<Update>> read_check_answer(long status, std::string_view body,
                                                std::string_view platform, const SemVer& current);

}  // namespace velna::shell::updater
