// Addresses handed to the desktop's default handler (browser, mail program,
// telephony program). A page chooses them, so they are parsed and written
// anew before anything outside the program sees them. Pure text work.
#pragma once

#include <string>
#include <string_view>

#include "shell/result.h"

namespace velna::shell {

// `text` parsed as an "http", "https", "mailto" or "tel" address and written
// again in a plain form:
// - the scheme (and a web address's host) in lower case;
// - a web address with user information ("user@", "user:password@"), no
//   host, or a port that is not a number up to 65535 is refused: user names
//   in a link mislead the user about the host and hand credentials on;
// - in a mail address, only the fields "to", "cc", "bcc", "subject" and
//   "body" are kept (compared decoded, in any case): mail programs act on
//   others, "attach" among them, which some read as a local file to send;
// - every character that may not stand as it is (space, quotes, non-ASCII
//   bytes, a "%" not followed by two hexadecimal digits...) is
//   percent-encoded; encoded bytes are kept as they are.
// Control characters, any other scheme, and a non-ASCII host are refused.
// The result, given again, comes back unchanged.
Result<std::string> external_url(std::string_view text);

}  // namespace velna::shell
