/*
 * Checks three judgements made on an update: whether its bytes carry a valid minisign signature,
 * whether its version is later than the current one, and whether the endpoint's answer is
 * complete. The signature tests run the minisign program with key pairs made once for the suite,
 * then feed its output, whole or altered, to the verifier and the parsers. The version and answer
 * tests need no keys and work from literal tables. Where a table carries an error text it is
 * compared in full, so rewording a message breaks the test.
 */
#include "support/testing/temp_folder.hpp"
#include "unit/updates/signed_release.hpp"
#include "updates/minisign.hpp"
#include "updates/release.hpp"

#include <chrono>

namespace hoardline::updates_test {
namespace {

using test_support::TempFolder;

// Making key pairs starts an external program, so the suite does it once and its tests share the
// result through a static pointer. Signing empties and refills one folder beside the secret key,
// so two signings with the same pair must not overlap.
class Minisign : public ::testing::Test {
protected:
    static void SetUpTestSuite() { keys_ = new SuiteKeys(); }
    static void TearDownTestSuite() {
        delete keys_;
        keys_ = nullptr;
    }

    static MinisignPublicKey our_key() {
        auto key = decode_minisign_public_key(keys_->ours.setting());
        // EXPECT and not ASSERT, because a fatal assertion returns void and this function returns
        // a key. After a failed decode the failure is on record and the caller goes on with a
        // default key.
        EXPECT_TRUE(key) << key.error().message();
        return key.value_or(MinisignPublicKey{});
    }

    static inline SuiteKeys* keys_ = nullptr;
};

// Splits the file at its newlines, swaps one line and joins the rest again with a newline after
// each. The index counts from 0 and has to name an existing line; text after the last newline is
// dropped. With lines a and b, index 1 and the new line c give a and c.
std::string replace_line(const std::string& file, std::size_t index, const std::string& line) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = file.find('\n'); end != std::string::npos; end = file.find('\n', start)) {
        lines.push_back(file.substr(start, end - start));
        start = end + 1;
    }
    lines[index] = line;
    std::string out;
    for (const auto& l : lines) {
        out += l + "\n";
    }
    return out;
}

TEST_F(Minisign, SignaturesOfTheMinisignToolVerifyOnlyForTheirBytesKeyAndComment) {
    // 22 bytes of script and 70000 of filler, so offset 100 and the halfway cut used below both
    // fall in the filler.
    const std::string release = "#!/bin/sh\necho 2.0.39\n" + std::string(70000, '#');
    const std::string prehashed = keys_->ours.sign(release);
    const std::string legacy = keys_->ours.sign(release, true);
    const auto algorithm = [](const std::string& file) {
        // The signature is on the second line, and its decoded form opens with a two-letter
        // algorithm tag. A line that does not decode gives an empty string, which fails the
        // assertions below.
        const std::size_t start = file.find('\n') + 1;
        return decode_base64_standard(file.substr(start, file.find('\n', start) - start)).value_or("").substr(0, 2);
    };
    ASSERT_EQ(algorithm(prehashed), "ED") << "minisign signs prehashed by default";
    ASSERT_EQ(algorithm(legacy), "Ed");

    struct Case {
        std::string name;
        std::string data;
        std::string signature;
        std::string error; // empty: verifies
    };
    // One # becomes an x, so the length stays the same and only the content differs.
    const std::string corrupted = std::string(release).replace(100, 1, "x");
    // Index 2 is the trusted comment. The signature over the release still holds here, so it takes
    // the second signature, the one that covers the comment, to refuse the file.
    const std::string forged_comment = replace_line(prehashed, 2, "trusted comment: hoardline 9.9.9");
    // Neither signature covers the first line, so changing it must not matter.
    const std::string other_untrusted = replace_line(prehashed, 0, "untrusted comment: anything at all");
    std::string crlf;
    for (char c : prehashed) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    // The message tells which check refused. A release signed by the other pair gets a message of
    // its own, not the general one for a failed verification. RUR is how the base64 of ED begins,
    // so in the last row it is the exclamation marks that make the line unreadable.
    for (const Case& c : {
             Case{"prehashed", release, prehashed, ""},
             Case{"legacy", release, legacy, ""},
             Case{"untrusted comment changed", release, other_untrusted, ""},
             Case{"windows line ends", release, crlf, ""},
             Case{"corrupted bytes", corrupted, prehashed, "Signature verification failed"},
             Case{"corrupted bytes, legacy", corrupted, legacy, "Signature verification failed"},
             Case{"truncated", release.substr(0, release.size() / 2), prehashed, "Signature verification failed"},
             Case{"empty", "", prehashed, "Signature verification failed"},
             Case{"another key", release, keys_->theirs.sign(release), "The release is signed with another key"},
             Case{"trusted comment changed", release, forged_comment, "Comment signature verification failed"},
             Case{"no trusted comment", release, prehashed.substr(0, prehashed.find("trusted comment:")),
                  "The signature is not a minisign signature file"},
             Case{"not a signature", release, "hello\n", "The signature is not a minisign signature file"},
             Case{"signature line not base64", release, replace_line(prehashed, 1, "RUR!!!!"),
                  "The signature is not a minisign signature file"},
         }) {
        SCOPED_TRACE(c.name);
        const Result<std::string> verified = verify_minisign(our_key(), c.data, c.signature);
        if (c.error.empty()) {
            EXPECT_TRUE(verified) << verified.error().message();
        } else {
            // Fatal, because error() is read next and a verified result has none. It ends the
            // whole test, so the rows after a wrongly accepted one are not run.
            ASSERT_FALSE(verified);
            EXPECT_EQ(verified.error().message(), c.error);
        }
    }
}

// What minisign itself writes as the trusted comment when given none, read back from its own signatures.
TEST_F(Minisign, TheStandardTrustedCommentGivesTheSigningTimeAndTheFileName) {
    // Taken before signing, in whole seconds like the time in the comment, to serve as the lower
    // bound.
    const auto before =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        // The empty optional leaves the trusted comment to minisign, and the file name is not the
        // default one, so the name read back must have come through the signature file. On success
        // verify_minisign hands back the trusted comment.
        const auto comment =
            verify_minisign(our_key(), "bytes", keys_->ours.sign("bytes", legacy, {}, "some-file.bin"));
        ASSERT_TRUE(comment) << comment.error().message();
        const auto read = parse_signed_file_comment(*comment);
        ASSERT_TRUE(read) << *comment;
        EXPECT_EQ(read->file, "some-file.bin");
        EXPECT_GE(read->signed_at, before - 1);
        EXPECT_LE(read->signed_at, before + 600);
    }
    // The reading is strict: a missing number or name, a minus sign, swapped fields, a space in
    // place of the tab and a third field are all refused, as is free text.
    for (const char* other :
         {"hoardline 2.0.39", "", "timestamp:\tfile:x", "timestamp:12\tfile:", "timestamp:-5\tfile:x",
          "file:x\ttimestamp:12", "timestamp:12 file:x", "timestamp:12\tfile:x\textra"}) {
        EXPECT_FALSE(parse_signed_file_comment(other)) << other;
    }
}

TEST_F(Minisign, TheKeySettingIsTheBase64OfAPublicKeyFile) {
    const std::string setting = keys_->ours.setting();
    // The file's comment names the key id without leading zeros, so its length varies by a character.
    EXPECT_EQ(setting, base64_standard(keys_->ours.public_text()));
    auto key = decode_minisign_public_key(setting);
    ASSERT_TRUE(key) << key.error().message();
    // The key id minisign prints in the file's comment, most significant byte first, as a number: without
    // leading zeros.
    const std::string text = keys_->ours.public_text();
    // The id starts after the 11 characters of "public key " and runs to the end of the line.
    const std::size_t id_start = text.find("public key ") + 11;
    const std::string printed = text.substr(id_start, text.find('\n', id_start) - id_start);
    std::string id;
    // key_id holds its least significant byte first, so it is walked backwards, with two digits
    // for each byte to keep the inner zeros.
    for (auto it = key->key_id.rbegin(); it != key->key_id.rend(); ++it) {
        id += fmt::format("{:02X}", *it);
    }
    // In 0A3F the first digit other than 0 is at index 1, which leaves A3F. For zeros alone the
    // search gives npos, and the minimum with size - 1 keeps one digit.
    id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
    EXPECT_EQ(id, printed);

    // 56 base64 characters hold 42 bytes without padding: 2 for the algorithm, 8 for the key id
    // and 32 for the key.
    const std::string key_line = text.substr(text.find('\n') + 1, 56);
    // The bare key line is valid base64 but not the base64 of a whole file. The last two are files
    // whose key is too short: AAAA gives 3 bytes and 40 characters give 30, not 42.
    for (const std::string& bad :
         {std::string(""), std::string("not base64!"), key_line, base64_standard("untrusted comment: x\nAAAA\n"),
          base64_standard("untrusted comment: x\n" + key_line.substr(0, 40) + "\n")}) {
        EXPECT_FALSE(decode_minisign_public_key(bad)) << bad;
    }
}

TEST(ReleaseVersions, OnlyALaterVersionIsNewer) {
    struct Case {
        std::string candidate;
        std::string current;
        bool newer;
    };
    // Parts are compared as numbers, so 100 is later than 38 and rc.10 later than rc.9, where text
    // order would say the reverse. A pre-release comes before its release, a word in the suffix
    // ranks above a number, and build metadata counts for nothing.
    for (const Case& c :
         {Case{"2.0.39", "2.0.38", true}, Case{"2.0.38", "2.0.38", false}, Case{"2.0.37", "2.0.38", false},
          Case{"2.0.100", "2.0.38", true}, Case{"v2.1.0", "2.0.38", true}, Case{"3.0.0-beta.1", "2.0.38", true},
          Case{"2.0.38-rc.1", "2.0.38", false}, Case{"2.0.38", "2.0.38-rc.1", true},
          Case{"2.0.38-rc.10", "2.0.38-rc.9", true}, Case{"2.0.38-rc.1", "2.0.38-1", true},
          Case{"2.0.38+build.7", "2.0.38", false}, Case{"1.99.99", "2.0.38", false}}) {
        auto newer = version_is_newer(c.candidate, c.current);
        ASSERT_TRUE(newer) << c.candidate;
        EXPECT_EQ(*newer, c.newer) << c.candidate << " vs " << c.current;
    }
    // An unreadable version is an error and not a plain "not newer": the check is on the result
    // itself, which would hold a value if the answer were false.
    for (const std::string bad : {"", "2.0", "2.0.x", "2.0.38-", "latest", "2..38"}) {
        EXPECT_FALSE(version_is_newer(bad, "2.0.38")) << bad;
    }
}

TEST(ReleaseReply, TheEndpointsAnswerNeedsVersionUrlAndSignature) {
    auto release = parse_release(R"({"version":"2.0.39","notes":"Fixes","date":"2026-01-02T03:04:05Z",)"
                                 R"("url":"https://example.test/r","signature":"c2ln","extra":1})");
    ASSERT_TRUE(release) << release.error().message();
    EXPECT_EQ(release->version, "2.0.39");
    EXPECT_EQ(release->notes, "Fixes");
    EXPECT_EQ(release->date, "2026-01-02T03:04:05Z");
    EXPECT_EQ(release->url, "https://example.test/r");
    EXPECT_EQ(release->signature, "c2ln");
    struct Case {
        std::string body;
        std::string error;
    };
    // Each object lacks or spoils one field, which ties the message to it. An empty signature
    // counts as none.
    for (const Case& c :
         {Case{"[]", "The update endpoint's answer is not a JSON object"},
          Case{R"({"url":"u","signature":"s"})", "The update endpoint's answer has no `version`"},
          Case{R"({"version":"2.0.39","signature":"s"})", "The update endpoint's answer has no `url`"},
          Case{R"({"version":"2.0.39","url":"u","signature":""})", "The update endpoint's answer has no `signature`"},
          Case{R"({"version":"soon","url":"u","signature":"s"})",
               "The update endpoint offers an invalid version: soon"}}) {
        auto read = parse_release(c.body);
        ASSERT_FALSE(read) << c.body;
        EXPECT_EQ(read.error().message(), c.error);
    }
    EXPECT_EQ(update_endpoint("https://api.example.test", "linux-x86_64", "2.0.38"),
              "https://api.example.test/updater/linux-x86_64/2.0.38");
}

} // namespace
} // namespace hoardline::updates_test
