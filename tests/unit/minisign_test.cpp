/*
 * Tests the minisign reader and verifier used by the updater, with keys and signatures made by the
 * test support helpers. For each parameter, MinisignVerify's SetUp signs a file of just over
 * 100,000 bytes in legacy or prehashed form and reads the public key from its configuration form.
 * verify_text then runs read_signature and verify on altered text or data. A signature file has
 * four lines: an untrusted comment, a base64 signature line, a trusted comment and a base64 global
 * signature. The public key tests read the key both from the .pub file's line and from the base64
 * configuration form, and expect the two to agree.
 */
#include "shell/updater/minisign.h"

#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "shell/updater/base64.h"
#include "update_test_support.h"

namespace velna::shell::updater {
namespace {

using testing::base64;
using testing::bytes_of;
using testing::make_minisign_key;
using testing::minisign_sign;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Replaces the `index`-th line (from 0) of a signature file's text.
std::string with_line(const std::string& text, int index, const std::string& line) {
    // Every output line gets a line feed, so a text without a final one gains it. An index past
    // the last line changes nothing else.
    std::string out;
    std::size_t start = 0;
    for (int i = 0; start < text.size(); ++i) {
        std::size_t end = text.find('\n', start);
        std::string current = text.substr(start, end - start);
        out += (i == index ? line : current) + "\n";
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// Returns line number index (counting from 0) without its line feed. Index must be below the
// number of lines.
std::string line_of(const std::string& text, int index) {
    std::size_t start = 0;
    for (int i = 0; i < index; ++i) start = text.find('\n', start) + 1;
    return text.substr(start, text.find('\n', start) - start);
}

// The decoded bytes of a base64 line of a key or signature file.
std::string base64_of_line(const std::string& text, int index) {
    // A decode failure is reported through EXPECT_TRUE, and an empty string is returned so the
    // caller can go on.
    auto bytes = base64_decode(line_of(text, index));
    EXPECT_TRUE(bytes) << line_of(text, index);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

class MinisignVerify : public ::testing::TestWithParam<bool> {
protected:
    bool legacy() const { return GetParam(); }

    void SetUp() override {
        key = make_minisign_key(dir, "release");
        package_path = dir / "velna-chat";
        package = "\x7f" "ELF pretend executable\n" + std::string(100000, 'x') + "end";
        // The long filler between a short header and "end" gives tampering tests distinct start,
        // middle and end bytes.
        write_file(package_path, package);
        // This trusted comment is the text AcceptsThePackageAsSigned expects to read back.
        signature_text = minisign_sign(key, package_path, legacy(), "velna-chat 1.0.12 linux-x86_64");
        auto read = read_public_key_config(key.config_form());
        ASSERT_TRUE(read) << read.error().message;
        public_key = read.value();
    }

    // Parse errors are returned as errors too, so a malformed text and a bad signature both give a
    // false result.
    Result<void> verify_text(const std::string& text, const std::string& data) {
        auto signature = read_signature(text);
        if (!signature) return signature.error();
        return verify(public_key, signature.value(), bytes_of(data));
    }

    TempDir dir;
    testing::MinisignKey key;
    std::string package_path;
    std::string package;
    std::string signature_text;
    PublicKey public_key;
};

TEST_P(MinisignVerify, AcceptsThePackageAsSigned) {
    auto signature = read_signature(signature_text);
    ASSERT_TRUE(signature) << signature.error().message;
    EXPECT_EQ(signature.value().kind, legacy() ? SignatureKind::Legacy : SignatureKind::Prehashed);
    EXPECT_EQ(signature.value().trusted_comment, "velna-chat 1.0.12 linux-x86_64");
    auto verified = verify(public_key, signature.value(), bytes_of(package));
    EXPECT_TRUE(verified) << verified.error().message;
}

TEST_P(MinisignVerify, RefusesATamperedPackage) {
    // Flips the lowest bit of the first, the middle and the last byte. A copy one byte longer or
    // shorter must fail as well.
    for (std::size_t at : {std::size_t{0}, package.size() / 2, package.size() - 1}) {
        std::string tampered = package;
        tampered[at] ^= 0x01;
        EXPECT_FALSE(verify_text(signature_text, tampered)) << "byte " << at;
    }
    EXPECT_FALSE(verify_text(signature_text, package + "\n")) << "one byte more";
    EXPECT_FALSE(verify_text(signature_text, package.substr(0, package.size() - 1))) << "one byte less";
}

TEST_P(MinisignVerify, RefusesATamperedTrustedComment) {
    // Index 2 is the trusted comment. The error names it, so the global signature must cover that
    // comment.
    const std::string changed = with_line(signature_text, 2, "trusted comment: velna-chat 9.9.9 linux-x86_64");
    auto result = verify_text(changed, package);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("trusted comment"), std::string::npos) << result.error().message;
}

TEST_P(MinisignVerify, RefusesAnotherKeysSignature) {
    auto other = make_minisign_key(dir, "other");
    const std::string other_sig = minisign_sign(other, package_path, legacy());
    EXPECT_FALSE(verify_text(other_sig, package));

    // Another key's signature relabelled with the trusted key's id still
    // fails: the id only selects the key, it proves nothing.
    auto decoded_other = base64_of_line(other_sig, 1);
    auto decoded_ours = base64_of_line(signature_text, 1);
    // Bytes 2 to 9 of the decoded signature line are the key id, after the two algorithm bytes.
    // Copying our id over the other key's id makes the reader pick our key. The expected message
    // then shows the refusal comes from the signature check, not from an id mismatch.
    decoded_other.replace(2, 8, decoded_ours.substr(2, 8));
    const std::string relabelled = with_line(other_sig, 1, base64(decoded_other));
    auto result = verify_text(relabelled, package);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("does not verify"), std::string::npos) << result.error().message;
}

TEST_P(MinisignVerify, IgnoresTheUntrustedCommentAndLineEndings) {
    // The untrusted comment may hold any text. CRLF endings and a missing final line feed are
    // accepted as well.
    std::string text = with_line(signature_text, 0, "untrusted comment: anything at all");
    EXPECT_TRUE(verify_text(text, package));
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_TRUE(verify_text(crlf, package));
    EXPECT_TRUE(verify_text(text.substr(0, text.size() - 1), package)) << "no final line feed";
}

TEST_P(MinisignVerify, RefusesEveryTruncation) {
    // Cut anywhere before the end of the global signature's line: nothing
    // shorter is a signature.
    const std::size_t whole = signature_text.size() - 1;  // without the final line feed
    // whole leaves out the final line feed, since the text without it still verifies. Every
    // shorter prefix, down to the empty one, must fail.
    for (std::size_t length = 0; length < whole; ++length) {
        EXPECT_FALSE(verify_text(signature_text.substr(0, length), package)) << "cut at " << length;
    }
}

INSTANTIATE_TEST_SUITE_P(BothKinds, MinisignVerify, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Legacy" : "Prehashed"; });

TEST(MinisignSignature, RefusesMalformedFiles) {
    // The signature line decodes to 74 bytes: two algorithm bytes, an 8-byte key id and a 64-byte
    // signature. The global signature is 64 bytes. The filler values only need the right lengths,
    // because read_signature parses without verifying.
    const std::string sig_line = base64(std::string("ED") + std::string(8, '\1') + std::string(64, '\2'));
    const std::string global = base64(std::string(64, '\3'));
    const std::string good = "untrusted comment: c\n" + sig_line + "\ntrusted comment: t\n" + global + "\n";
    ASSERT_TRUE(read_signature(good));
    const std::string unknown_alg = base64(std::string("EX") + std::string(8, '\1') + std::string(64, '\2'));
    const std::string short_sig = base64(std::string("ED") + std::string(8, '\1') + std::string(63, '\2'));
    // Each bad text breaks one rule of good: empty text, a wrong first comment prefix, an unknown
    // algorithm "EX", a 63-byte signature, a wrong trusted comment prefix, a 63-byte global
    // signature, a space after the base64, and a fifth line.
    for (const std::string& bad : {
             std::string(""),
             "comment: c\n" + sig_line + "\ntrusted comment: t\n" + global + "\n",
             "untrusted comment: c\n" + unknown_alg + "\ntrusted comment: t\n" + global + "\n",
             "untrusted comment: c\n" + short_sig + "\ntrusted comment: t\n" + global + "\n",
             "untrusted comment: c\n" + sig_line + "\ncomment: t\n" + global + "\n",
             "untrusted comment: c\n" + sig_line + "\ntrusted comment: t\n" + base64(std::string(63, '\3')) + "\n",
             "untrusted comment: c\n" + sig_line + " \ntrusted comment: t\n" + global + "\n",
             good + "extra line\n",
         }) {
        EXPECT_FALSE(read_signature(bad)) << bad;
    }
}

TEST(MinisignPublicKey, ReadsTheConfigurationForm) {
    TempDir dir;
    auto key = make_minisign_key(dir, "k");
    const std::string pub = read_file(key.pub_path);
    auto from_config = read_public_key_config(key.config_form());
    ASSERT_TRUE(from_config) << from_config.error().message;
    auto from_line = read_public_key_line(line_of(pub, 1));
    ASSERT_TRUE(from_line) << from_line.error().message;
    // The configuration form and the .pub file's key line must give the same id and the same key.
    EXPECT_EQ(from_config.value().key_id, from_line.value().key_id);
    EXPECT_EQ(from_config.value().key, from_line.value().key);
    // minisign names the key in the comment, without leading zeros.
    const std::string printed = line_of(pub, 0).substr(std::string("untrusted comment: minisign public key ").size());
    // key_id_text gives 16 digits. Stripping its leading zeros must match the id printed in the
    // .pub comment.
    std::string expected = key_id_text(from_line.value().key_id);
    EXPECT_EQ(expected.substr(expected.find_first_not_of('0')), printed);
}

TEST(MinisignPublicKey, ReadsBothCommentForms) {
    // minisign writes "public key <ID>" (113 bytes); other minisign tools,
    // and the form the build check accepts, "public key: <ID>" (114 bytes).
    // The build takes both, so the program must too, or self-update is dead.
    TempDir dir;
    auto key = make_minisign_key(dir, "k");
    const std::string pub_line = line_of(read_file(key.pub_path), 1);
    auto parsed = read_public_key_line(pub_line);
    ASSERT_TRUE(parsed);
    const std::string id = key_id_text(parsed.value().key_id);
    for (const std::string& comment : {"untrusted comment: minisign public key " + id,
                                       "untrusted comment: minisign public key: " + id}) {
        const std::string text = comment + "\n" + pub_line + "\n";
        auto read = read_public_key_config(base64(text));
        ASSERT_TRUE(read) << comment << ": " << read.error().message;
        EXPECT_EQ(read.value().key, parsed.value().key) << comment;
        EXPECT_EQ(read.value().key_id, parsed.value().key_id) << comment;
        // The two comments are 39 or 40 bytes of prefix plus a 16-character id, so the texts are
        // 113 and 114 bytes long. Each needs 38 groups of three bytes, so both encode to 152
        // characters.
        EXPECT_EQ(base64(text).size(), 152u) << comment;
    }
    // Near forms are refused: no space after the colon, a space before it, or a doubled colon.
    for (const std::string& comment : {"untrusted comment: minisign public key:" + id,
                                       "untrusted comment: minisign public key : " + id,
                                       "untrusted comment: minisign public key::" + id}) {
        EXPECT_FALSE(read_public_key_config(base64(comment + "\n" + pub_line + "\n"))) << comment;
    }
}

TEST(MinisignPublicKey, TheBuildsKeyIsUsable) {
    // UPDATE_PUBKEY must parse as a configuration form, or the shipped build cannot check any
    // update.
    auto key = read_public_key_config(UPDATE_PUBKEY);
    EXPECT_TRUE(key) << key.error().message;
}

TEST(MinisignPublicKey, RefusesOtherForms) {
    TempDir dir;
    auto key = make_minisign_key(dir, "k");
    const std::string pub_line = line_of(read_file(key.pub_path), 1);
    auto parsed = read_public_key_line(pub_line);
    ASSERT_TRUE(parsed);
    // The configuration form's text, to alter.
    const std::string decoded = "untrusted comment: minisign public key " + key_id_text(parsed.value().key_id) +
                                "\n" + pub_line + "\n";
    ASSERT_TRUE(read_public_key_config(base64(decoded)));

    std::string other_id = decoded;
    // id_at is where the 16-character id starts in the decoded text. Changing its first character
    // makes the comment name an id other than the key line's.
    const std::size_t id_at = std::string("untrusted comment: minisign public key ").size();
    other_id[id_at] = other_id[id_at] == 'A' ? 'B' : 'A';
    std::string lower = decoded;
    for (std::size_t i = id_at; i < id_at + 16; ++i) lower[i] = static_cast<char>(std::tolower(lower[i]));
    std::string not_ed = decoded;
    const std::size_t line_at = decoded.find('\n') + 1;
    auto raw = base64_of_line(decoded, 1);
    // Overwrites the second byte of the decoded key line. Its 56 base64 characters stand for 42
    // bytes, and they are replaced in place so only that byte differs.
    raw[1] = 'D';
    not_ed.replace(line_at, 56, base64(raw));

    // Each entry breaks one rule. Dropping four leading base64 characters still leaves a decodable
    // length, but it loses the decoded text's first three bytes. A line break after the base64 is
    // refused too.
    std::vector<std::string> bad = {
        base64(decoded.substr(0, decoded.size() - 1)),  // no final line feed
        base64(decoded + "\n"),                        // a third, empty line
        base64(other_id),                              // the comment names another id
        base64(not_ed),                                // not an Ed25519 key
        base64("untrusted comment: something else\n" + decoded.substr(line_at)),
        base64(decoded).substr(4),                     // damaged base64
        base64(decoded) + "\n",                        // base64 with a line break
    };
    // An id with no letters is unchanged by tolower, and that text would equal the accepted one,
    // so this case is added only when it differs.
    if (lower != decoded) bad.push_back(base64(lower));  // the id in lower case
    for (const auto& text : bad) EXPECT_FALSE(read_public_key_config(text)) << text;
}

}  // namespace
}  // namespace velna::shell::updater
