/*
 * Checks validate_new_vault, which turns the typed-in form of a storage destination into a vault
 * record plus credentials, or into the message shown to the user. Bucket destinations are covered
 * by a table of single edits to one valid input, which also fixes the order of the checks. Drive
 * destinations run against real folders in a temporary directory, because there the content of the
 * folder decides. Generated prefixes get their own test, since they must come out the same
 * whenever the same bucket is added again.
 */
#include "byos/byos_storage.hpp"
#include "byos/new_vault_validation.hpp"
#include "common/uuid.hpp"
#include "records/byos_vault.hpp"
#include "support/testing/file_bytes.hpp"
#include "support/testing/temp_folder.hpp"

#include <filesystem>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <ostream>

namespace hoardline {
namespace {

using test_support::write_bytes;

// The generated prefix depends on the account, so the tests that compare prefixes must pass this
// same text to both calls.
constexpr const char* OWNER = "user:42";

// Passes validation as it stands, so in a case with one edit a refusal can come only from that
// edit.
NewVault bucket_input() {
    return NewVault{.label = "Office bucket",
                    .provider = "s3",
                    .endpoint = "https://s3.example.com",
                    .region = "eu-west-1",
                    .bucket = "office-backups",
                    .prefix = "pc1",
                    .access_key_id = "AKIDEXAMPLE",
                    .secret_access_key = "secret"};
}

// Repeats a whole piece rather than one char, so that a two-byte letter can be repeated too: 80
// times "\xc3\xa9" is 80 characters but 160 bytes.
std::string times(std::string_view piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

// The messages are compared in full, so a change of wording in the validation has to be made here
// as well.
const std::string NAME = "Give this storage destination a name of up to 80 characters";
const std::string CONNECTOR = "Choose an external drive, S3, Backblaze B2, Cloudflare R2, or MinIO";
const std::string URL = "Enter a valid endpoint URL, including https://";
const std::string SHAPE = "The endpoint must be a host URL with no path, login, or query";
const std::string HTTPS = "Use HTTPS. Plain HTTP is allowed only for MinIO on this PC";
const std::string BUCKET = "Enter a valid S3 bucket name";
const std::string REGION = "Enter the bucket region (R2 commonly uses auto)";
const std::string PREFIX = "Use a simple storage prefix with letters, numbers, dashes, or underscores";
const std::string BOTH_KEYS = "Enter both the access key ID and secret key";

// One change to a valid bucket input and what validation then makes of it: the message, or the stored
// endpoint and prefix ("" for the generated prefix).
struct BucketCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything and have to
    // work on the input alone.
    void (*edit)(NewVault&);
    // Empty means that validation must succeed; the endpoint and prefix below are looked at only
    // then.
    std::string message;
    std::string endpoint = "https://s3.example.com";
    // The input's "pc1" is stored with a closing slash, so this is what an untouched prefix comes
    // to.
    std::string prefix = "pc1/";
    friend void PrintTo(const BucketCase& c, std::ostream* os) { *os << c.name; }
};

class BucketVaultValidation : public ::testing::TestWithParam<BucketCase> {};

// An edited input is either refused with the exact message or accepted, and then the fields of the
// record are compared one by one.
TEST_P(BucketVaultValidation, AppliesTheRulesInOrder) {
    const BucketCase& c = GetParam();
    NewVault input = bucket_input();
    c.edit(input);
    // Keeps the values as submitted, so the comparisons below do not depend on what the call does
    // with its argument.
    const NewVault given = input;
    auto validated = validate_new_vault(input, OWNER);
    if (!c.message.empty()) {
        ASSERT_FALSE(validated) << serialize_byos_vault(validated->first);
        EXPECT_EQ(validated.error().message(), c.message);
        return;
    }
    ASSERT_TRUE(validated) << validated.error().message();
    // The result is a pair: the record to be stored, and the keys, which travel apart from it so
    // that they do not end up in the record.
    const auto& [vault, credentials] = *validated;
    EXPECT_TRUE(is_lowercase_uuid(vault.id));
    EXPECT_EQ(vault.owner_account, OWNER);
    EXPECT_EQ(vault.provider, given.provider);
    EXPECT_EQ(vault.endpoint, c.endpoint);
    const std::string prefix =
        c.prefix.empty() ? generated_vault_prefix(OWNER, c.endpoint + "/", vault.bucket) : c.prefix;
    EXPECT_EQ(vault.prefix, prefix);
    EXPECT_FALSE(vault.available);
    // The time is in UTC with a numeric offset; a value ending in "Z" would fail here.
    EXPECT_TRUE(vault.created_at.ends_with("+00:00")) << vault.created_at;
    // Keys come back untrimmed, so " AKID " keeps its blanks. Blanks alone are refused as an
    // access key ID but accepted as a secret.
    EXPECT_EQ(credentials.access_key_id, given.access_key_id);
    EXPECT_EQ(credentials.secret_access_key, given.secret_access_key);
}

// The values after the lambda are message, endpoint and prefix, so a row that expects another
// prefix has to repeat the endpoint. The limits are tested at their edges: 80 characters of name
// pass and 81 fail, 63 bytes of bucket pass and 64 fail, and a prefix of 121 is too long. A prefix
// of blanks counts as not given and is generated, whereas "///" was given and is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, BucketVaultValidation,
    ::testing::Values(
        BucketCase{"Valid", [](NewVault&) {}, ""},
        BucketCase{"NameOfSpacesOnly", [](NewVault& v) { v.label = "   "; }, NAME},
        BucketCase{"Name80AccentedLettersPass", [](NewVault& v) { v.label = times("\xc3\xa9", 80); }, ""},
        BucketCase{"Name81CharactersFail", [](NewVault& v) { v.label = times("a", 81); }, NAME},
        BucketCase{"NameIsCheckedFirst",
                   [](NewVault& v) {
                       // Both fields are wrong here, and the expected message is the one about the
                       // name, which pins the order of the two checks.
                       v.label = "";
                       v.provider = "S3";
                   },
                   NAME},
        BucketCase{"ProviderUpperCase", [](NewVault& v) { v.provider = "S3"; }, CONNECTOR},
        BucketCase{"ProviderMixedCase", [](NewVault& v) { v.provider = "MinIO"; }, CONNECTOR},
        BucketCase{"ProviderWithLeadingSpace", [](NewVault& v) { v.provider = " s3"; }, CONNECTOR},
        BucketCase{"OtherBucketProvidersPass", [](NewVault& v) { v.provider = "r2"; }, ""},
        BucketCase{"EndpointWithoutScheme", [](NewVault& v) { v.endpoint = "s3.example.com"; }, URL},
        BucketCase{"EndpointWithPath", [](NewVault& v) { v.endpoint = "https://s3.example.com/bucket"; }, SHAPE},
        BucketCase{"EndpointWithLogin", [](NewVault& v) { v.endpoint = "https://me@s3.example.com"; }, SHAPE},
        BucketCase{"EndpointWithBareQuestionMark", [](NewVault& v) { v.endpoint = "https://s3.example.com?"; }, SHAPE},
        BucketCase{"EndpointWithBareHash", [](NewVault& v) { v.endpoint = "https://s3.example.com#"; }, SHAPE},
        BucketCase{"EndpointOfAnotherScheme", [](NewVault& v) { v.endpoint = "s3://bucket"; }, SHAPE},
        BucketCase{"EndpointIsStoredCanonically", [](NewVault& v) { v.endpoint = "  HTTPS://S3.Example.COM:443/  "; },
                   ""},
        BucketCase{"EndpointKeepsAnotherPort", [](NewVault& v) { v.endpoint = "https://s3.example.com:9000/"; }, "",
                   "https://s3.example.com:9000"},
        BucketCase{"PlainHttpForS3", [](NewVault& v) { v.endpoint = "http://localhost:9000"; }, HTTPS},
        BucketCase{"PlainHttpMinioOnLocalhost",
                   [](NewVault& v) {
                       // The host is judged in its canonical form, so capitals do not stop it from
                       // counting as this PC.
                       v.provider = "minio";
                       v.endpoint = "http://LOCALHOST:9000";
                   },
                   "", "http://localhost:9000"},
        BucketCase{"PlainHttpMinioOnIpv4Loopback",
                   [](NewVault& v) {
                       // A loopback address counts as this PC just as the name localhost does, and
                       // the port may be left out.
                       v.provider = "minio";
                       v.endpoint = "http://127.0.0.1";
                   },
                   "", "http://127.0.0.1"},
        BucketCase{"PlainHttpMinioOnIpv6Loopback",
                   [](NewVault& v) {
                       // Another spelling of ::1. It is recognised after parsing, and the
                       // compressed form is what gets stored.
                       v.provider = "minio";
                       v.endpoint = "http://[0:0::1]:9000";
                   },
                   "", "http://[::1]:9000"},
        BucketCase{"PlainHttpMinioElsewhere",
                   [](NewVault& v) {
                       // An address in the local network is still another machine, so plain HTTP
                       // is refused even for MinIO.
                       v.provider = "minio";
                       v.endpoint = "http://192.168.1.5:9000";
                   },
                   HTTPS},
        BucketCase{"Bucket63BytesPass", [](NewVault& v) { v.bucket = times("b", 63); }, ""},
        BucketCase{"Bucket64BytesFail", [](NewVault& v) { v.bucket = times("b", 64); }, BUCKET},
        BucketCase{"BucketUpperCaseAndUnderscorePass", [](NewVault& v) { v.bucket = " My_Bucket.1 "; }, ""},
        BucketCase{"BucketWithSlash", [](NewVault& v) { v.bucket = "a/b"; }, BUCKET},
        BucketCase{"RegionAuto", [](NewVault& v) { v.region = "auto"; }, ""},
        BucketCase{"RegionWithSpace", [](NewVault& v) { v.region = "eu west"; }, REGION},
        BucketCase{"RegionEmpty", [](NewVault& v) { v.region = " "; }, REGION},
        BucketCase{"PrefixSlashesAround", [](NewVault& v) { v.prefix = "/backups/pc1/"; }, "", "https://s3.example.com",
                   "backups/pc1/"},
        BucketCase{"PrefixEmptySegment", [](NewVault& v) { v.prefix = "a//b"; }, PREFIX},
        BucketCase{"PrefixDotSegment", [](NewVault& v) { v.prefix = "a/./b"; }, PREFIX},
        BucketCase{"PrefixFullStop", [](NewVault& v) { v.prefix = "a.b"; }, PREFIX},
        BucketCase{"PrefixSlashesOnly", [](NewVault& v) { v.prefix = "///"; }, PREFIX},
        BucketCase{"PrefixTooLong", [](NewVault& v) { v.prefix = times("p", 121); }, PREFIX},
        BucketCase{"PrefixOfSpacesIsGenerated", [](NewVault& v) { v.prefix = "   "; }, "", "https://s3.example.com",
                   ""},
        BucketCase{"AccessKeyOfSpaces", [](NewVault& v) { v.access_key_id = "   "; }, BOTH_KEYS},
        BucketCase{"SecretMissing", [](NewVault& v) { v.secret_access_key = ""; }, BOTH_KEYS},
        BucketCase{"SecretOfSpacesPassesUntrimmed", [](NewVault& v) { v.secret_access_key = "  "; }, ""},
        BucketCase{"KeysAreKeptAsTyped", [](NewVault& v) { v.access_key_id = " AKID "; }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The same account, endpoint and bucket must lead to the same prefix, or adding a bucket again
// would not find the repository left in it.
TEST(GeneratedVaultPrefix, IsStablePerOwnerEndpointAndBucket) {
    NewVault input = bucket_input();
    // An empty prefix asks for a generated one.
    input.prefix = "";
    auto first = validate_new_vault(input, OWNER);
    auto again = validate_new_vault(input, OWNER);
    ASSERT_TRUE(first && again);
    EXPECT_EQ(first->first.prefix, again->first.prefix);
    EXPECT_TRUE(first->first.prefix.starts_with("hoardline/"));
    // The fixed start has 10 characters, so the whole prefix has 10 + 24 + 1 = 35.
    EXPECT_EQ(first->first.prefix.size(), std::string("hoardline/").size() + 24 + 1);
    // Only the account differs from the first call, so two accounts that share a bucket get
    // separate prefixes.
    EXPECT_NE(validate_new_vault(input, "user:43")->first.prefix, first->first.prefix);
    // Changed after the comparison of accounts, so that each comparison has a single difference
    // from the first call.
    input.bucket = "other";
    EXPECT_NE(validate_new_vault(input, OWNER)->first.prefix, first->first.prefix);
}

class DriveVaultValidation : public ::testing::Test {
protected:
    // Puts blanks around the path on purpose: each test that expects success through this helper
    // also shows that the endpoint is trimmed.
    NewVault drive(const std::filesystem::path& folder) const {
        return NewVault{.label = "USB drive", .provider = "filesystem", .endpoint = "  " + folder.string() + " "};
    }
    // GoogleTest builds a new fixture for each test, so folders made by one test are not seen by
    // the next.
    test_support::TempFolder temp_;
};

// For a drive vault the bucket field holds the id from the folder's marker file. An empty folder
// has no marker yet, so a new id is made up, and writing it down is left to the command that adds
// the vault.
TEST_F(DriveVaultValidation, EmptyFolderGetsAFreshMarkerIdAndNothingIsWritten) {
    auto folder = temp_.path() / "Vault";
    std::filesystem::create_directories(folder);
    auto validated = validate_new_vault(drive(folder), OWNER);
    ASSERT_TRUE(validated) << validated.error().message();
    const ByosVault& vault = validated->first;
    EXPECT_EQ(vault.endpoint, std::filesystem::canonical(folder).string());
    EXPECT_TRUE(is_lowercase_uuid(vault.bucket));
    // The id of the record and the id in the marker are separate: a drive that is connected again
    // keeps its marker but gets a new record.
    EXPECT_NE(vault.bucket, vault.id);
    EXPECT_EQ(vault.region, "");
    EXPECT_EQ(vault.prefix, "");
    EXPECT_EQ(vault.available, true);
    // A drive has no keys, so the credentials stay at their defaults.
    EXPECT_EQ(validated->second, VaultCredentials{});
    // Validation may be followed by a failure or a cancelled form, so it must leave the folder as
    // it found it.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// A folder is accepted for its marker, for a repository, or for holding nothing but what Kopia
// leaves behind. Anything else is taken for the user's own files and refused.
TEST_F(DriveVaultValidation, FolderContentDecides) {
    auto marked = temp_.path() / "marked";
    // The blank before the id and the newline after it are dropped on reading. write_bytes also
    // has to create the folder, as nothing else here does.
    write_bytes(marked / VAULT_MARKER_FILE_NAME, " 5b0c3e1a-9d2f-4c7a-8e11-2f6a0d9b4c31\n");
    auto validated = validate_new_vault(drive(marked), OWNER);
    ASSERT_TRUE(validated) << validated.error().message();
    EXPECT_EQ(validated->first.bucket, "5b0c3e1a-9d2f-4c7a-8e11-2f6a0d9b4c31");

    // A repository without a marker is enough for the folder to be accepted.
    auto repository = temp_.path() / "repository";
    write_bytes(repository / "kopia.repository", "{}");
    EXPECT_TRUE(validate_new_vault(drive(repository), OWNER));

    auto busy = temp_.path() / "busy";
    write_bytes(busy / "notes.txt", "x");
    EXPECT_EQ(validate_new_vault(drive(busy), OWNER).error().message(),
              "Choose an empty folder or an existing Hoardline repository folder");

    // Kopia's sharding file, left by an add that failed after Kopia looked into the folder, is all it holds.
    auto looked_into = temp_.path() / "looked-into";
    write_bytes(looked_into / ".shards", R"({"default":[3,3],"maxNonShardedLength":20})");
    EXPECT_TRUE(validate_new_vault(drive(looked_into), OWNER));
    // The same folder passed a moment ago, so it is the added file that turns the answer round.
    write_bytes(looked_into / "notes.txt", "x");
    EXPECT_EQ(validate_new_vault(drive(looked_into), OWNER).error().message(),
              "Choose an empty folder or an existing Hoardline repository folder");
    // The name alone does not count: a directory called .shards is not the file that Kopia writes.
    auto shards_folder = temp_.path() / "shards-folder";
    std::filesystem::create_directories(shards_folder / ".shards");
    EXPECT_EQ(validate_new_vault(drive(shards_folder), OWNER).error().message(),
              "Choose an empty folder or an existing Hoardline repository folder");

    // A marker that cannot be read as an id is an error of its own; the folder is not treated as
    // unmarked and given a fresh id.
    auto invalid = temp_.path() / "invalid";
    write_bytes(invalid / VAULT_MARKER_FILE_NAME, "not a uuid\n");
    EXPECT_EQ(validate_new_vault(drive(invalid), OWNER).error().message(),
              "This folder has an invalid Hoardline vault marker");
}

// Every file Kopia writes before its repository is there, left by a first add that failed as the drive filled up,
// counts as Kopia's; nothing of the user's does, whatever its name resembles.
TEST_F(DriveVaultValidation, WhatAFailedFirstAddLeftIsKopiasAndNothingElse) {
    struct Leftover {
        std::vector<std::string> files;
        // True when the folder still counts as empty, which means that validation accepts it.
        bool empty;
    };
    // A temporary file needs a fitting ending after ".tmp.": "77" and "0f3a9c" pass, while nothing
    // at all and "notes" do not. "kopia.blobcfg" without its ".f" is not accepted either, and one
    // foreign file spoils an otherwise fitting folder.
    const std::vector<Leftover> cases{
        {{".shards", "kopia.blobcfg.f"}, true},
        {{".shards", "kopia.blobcfg.f", "kopia.repository.f.tmp.0f3a9c"}, true},
        {{".shards", "kopia.blobcfg.f.tmp.77"}, true},
        {{".shards", "kopia.blobcfg.f.tmp."}, false},
        {{".shards", "kopia.blobcfg.f.tmp.notes"}, false},
        {{".shards", "kopia.blobcfg"}, false},
        {{".shards", "kopia.blobcfg.f", "holiday.jpg"}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A folder per case, so that the files of one case do not decide the next.
        const auto folder = temp_.path() / ("left-" + std::to_string(i));
        for (const std::string& file : cases[i].files) {
            write_bytes(folder / file, "{}");
        }
        auto validated = validate_new_vault(drive(folder), OWNER);
        EXPECT_EQ(static_cast<bool>(validated), cases[i].empty) << fmt::format("{}", fmt::join(cases[i].files, ", "));
    }
}

// Covers which paths can be a vault folder at all, before their content matters.
TEST_F(DriveVaultValidation, FolderRules) {
    write_bytes(temp_.path() / "file.txt", "x");
    std::filesystem::create_directories(temp_.path() / "real");
    std::filesystem::create_symlink(temp_.path() / "real", temp_.path() / "link");
    struct Case {
        std::string endpoint;
        std::string message;
    };
    // Paths that are not absolute, the empty one included, are told apart from folders that are
    // missing. "/proc" stands for a mount point other than "/", which counts as the root of a
    // drive too, so this row expects a Linux system.
    const std::vector<Case> cases{
        {"relative/folder", "Choose an existing folder on a local drive"},
        {"", "Choose an existing folder on a local drive"},
        {(temp_.path() / "missing").string(), "Drive or folder not found. Connect it and try again"},
        {"/", "Choose a dedicated folder inside the drive, not the drive root"},
        {"/proc", "Choose a dedicated folder inside the drive, not the drive root"},
        {(temp_.path() / "file.txt").string(), "Choose a dedicated folder inside the drive, not the drive root"},
    };
    for (const Case& c : cases) {
        // Built by hand instead of with drive(), so that the endpoint reaches validation without
        // added blanks and the empty one stays empty.
        NewVault input{.label = "Drive", .provider = "filesystem", .endpoint = c.endpoint};
        auto validated = validate_new_vault(input, OWNER);
        ASSERT_FALSE(validated) << c.endpoint;
        EXPECT_EQ(validated.error().message(), c.message) << c.endpoint;
    }
    // A link is accepted, but the record names the folder it leads to, so pointing the link
    // elsewhere later does not move the vault.
    auto linked = validate_new_vault(drive(temp_.path() / "link"), OWNER);
    ASSERT_TRUE(linked) << linked.error().message();
    EXPECT_EQ(linked->first.endpoint, std::filesystem::canonical(temp_.path() / "real").string());
}

} // namespace
} // namespace hoardline
