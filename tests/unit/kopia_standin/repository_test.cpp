#include "standin_fixture.hpp"
#include "support/fake_service/bucket_layout.hpp"
#include "support/kopia_standin/layout.hpp"
#include "support/testing/kopia_texts.hpp"

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace hoardline::kopia_standin::testing {
namespace {

using test_support::kopia_text;

// Copies the raw bytes through the stream buffer, so line ends and binary data come back
// unchanged. A file that cannot be opened gives an empty string instead of an error; callers that
// parse the result as JSON then fail in the parser.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Searches the error stream alone, so text printed on standard output does not count as found.
bool has(const ProcessResult& r, const std::string& text) {
    return r.err.find(text) != std::string::npos;
}

// Checks the connection file field by field, then its mode, then searches the files under the test
// folder for the password. The repository must exist first, so a failed creation ends the test at
// once.
TEST_F(StandinTest, CreateWritesConnectionFileAndStoresOnlyAVerifier) {
    ASSERT_NO_FATAL_FAILURE(create_repository());
    EXPECT_TRUE(fs::is_regular_file(repo() / std::string(layout::FORMAT_FILE)));

    Json config_json = Json::parse(read_all(config()));
    // The zeroed buffer and the length of one less than its size leave a final zero byte, so the
    // name is terminated even when gethostname cuts it short.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    EXPECT_EQ(config_json["hostname"], host);
    EXPECT_FALSE(config_json["username"].get<std::string>().empty());
    EXPECT_EQ(config_json["storage"]["type"], "filesystem");
    EXPECT_EQ(config_json["storage"]["config"]["path"], repo().string());
    // Kept relative to the connection file's folder, as the tool keeps it.
    EXPECT_EQ(config_json["caching"]["cacheDirectory"], "cache");
    EXPECT_TRUE(fs::is_directory(env_["KOPIA_CACHE_DIRECTORY"]));
    struct stat info {};
    ASSERT_EQ(::stat(config().c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries. What remains must be exactly
    // read and write for the owner.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The walk goes through subfolders too and compares raw bytes, so the password would be
    // noticed inside any regular file it visits. The invocation log is left out of the search.
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
        if (entry.is_regular_file() && entry.path().filename() != "invocations.log") {
            EXPECT_EQ(read_all(entry.path()).find(PASSWORD), std::string::npos) << entry.path();
        }
    }
}

TEST_F(StandinTest, FreshConnectionReachesTheSameRepository) {
    ASSERT_NO_FATAL_FAILURE(create_repository());
    write_file(dir_ / "src" / "a", "a");
    Json made = snapshot(dir_ / "src");
    // With the connection file gone, the later listing can work only through the one that connect
    // writes. Finding the same snapshot id then shows that both connections lead to one
    // repository.
    fs::remove(config());

    ProcessResult connected = kopia({"repository", "connect", "filesystem", "--path=" + repo().string()});
    ASSERT_EQ(connected.exit_code, 0) << connected.err;
    EXPECT_TRUE(has(connected, kopia_text("Connected")));
    std::vector<Json> listed = list_snapshots();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], made["id"]);
}

// The tool writes the connection down before it opens the repository with it; when that fails, it removes the
// file and the cache again, whatever connection was there before.
TEST_F(StandinTest, ConnectWithTheWrongKeyLeavesNoConnectionOrCache) {
    ASSERT_NO_FATAL_FAILURE(create_repository());
    fs::path cache = env_["KOPIA_CACHE_DIRECTORY"];
    // Puts a file two levels down, so the cache folder is not empty and removing it has to be
    // recursive.
    write_file(cache / "index" / "cached", "x");

    ProcessResult refused = kopia_with({{"KOPIA_PASSWORD", "another key"}},
                                       {"repository", "connect", "filesystem", "--path=" + repo().string()});
    // Both messages are expected from the same run: the logged one and the one that connect itself
    // reports.
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_TRUE(has(refused, kopia_text("WrongKeyLogged"))) << refused.err;
    EXPECT_TRUE(has(refused, kopia_text("WrongKeyOnConnect"))) << refused.err;
    EXPECT_FALSE(fs::exists(config()));
    EXPECT_FALSE(fs::exists(cache));
}

TEST_F(StandinTest, ConnectChecksForUpdatesUnlessTold) {
    ASSERT_NO_FATAL_FAILURE(create_repository());
    // The state file's name is the whole connection file path with a suffix added, so it lies
    // beside that file.
    fs::path state = config().string() + ".update-info.json";
    ProcessResult checking = kopia({"repository", "connect", "filesystem", "--path=" + repo().string()});
    ASSERT_EQ(checking.exit_code, 0) << checking.err;
    EXPECT_TRUE(has(checking, kopia_text("UpdateCheckNotice"))) << checking.err;
    EXPECT_TRUE(fs::exists(state));

    // Runs after the first connect has left its state file, so the last check shows that the flag
    // also removes an existing file and does not just avoid writing one.
    ProcessResult quiet =
        kopia({"repository", "connect", "filesystem", "--path=" + repo().string(), "--no-check-for-updates"});
    ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
    EXPECT_FALSE(has(quiet, "NOTICE"));
    EXPECT_FALSE(fs::exists(state));
}

// What is on disk before the refused run. Nothing leaves the repository folder uncreated by the
// test, EmptyFolder makes just the folder, and the last two create a repository, with
// RepositoryNoConfig then deleting the connection file.
enum class Setup { Nothing, EmptyFolder, Repository, RepositoryNoConfig };

// One row of the table of refused runs. Every entry in lines must appear in the error text, in no
// particular order.
struct RefusedRun {
    const char* name;
    Setup setup;
    std::vector<std::string> args;  // "{repo}" stands for the repository folder
    Env env_changes;                // an empty value removes the variable
    std::vector<const char*> lines; // names of Kopia lines, or texts in quotes
};

// GoogleTest finds this overload through the namespace of the parameter type and shows the case
// name in its messages instead of the object's raw bytes.
void PrintTo(const RefusedRun& value, std::ostream* out) {
    *out << value.name;
}

class RefusedFilesystemRun : public StandinTest, public ::testing::WithParamInterface<RefusedRun> {};

// Storage is prepared with the fixture's own environment, and the row's changes apply to the
// refused run alone. A case with a wrong password therefore still starts from a repository created
// with the right one.
TEST_P(RefusedFilesystemRun, FailsWithTheToolsWords) {
    const RefusedRun& run = GetParam();
    if (run.setup == Setup::EmptyFolder) {
        fs::create_directories(repo());
    } else if (run.setup != Setup::Nothing) {
        ASSERT_NO_FATAL_FAILURE(create_repository());
    }
    if (run.setup == Setup::RepositoryNoConfig) {
        fs::remove(config());
    }
    // The parameter is const and shared, so the placeholder is replaced in a copy. The table
    // cannot hold the real folder, which is known only inside a running fixture.
    std::vector<std::string> args = run.args;
    for (std::string& arg : args) {
        // The whole argument must match, so a placeholder written into any other option would
        // reach the command unchanged.
        if (arg == "--path={repo}") {
            arg = "--path=" + repo().string();
        }
    }
    Env env = env_;
    for (const auto& [name, value] : run.env_changes) {
        // An empty value means removal, so a row cannot ask for a variable that is set but empty.
        // The NoPassword row uses this to run with no KOPIA_PASSWORD at all.
        if (value.empty()) {
            env.erase(name);
        } else {
            env[name] = value;
        }
    }
    ProcessResult r = kopia_in(env, args);
    EXPECT_EQ(r.exit_code, 1);
    for (std::string_view line : run.lines) {
        // A leading quote marks literal text, and the first and last characters are cut off. For
        // the 16 characters of "KOPIA_PASSWORD" with its quotes, substr(1, 14) leaves the bare
        // name; an entry without quotes is looked up by kopia_text.
        std::string text = line.starts_with('"') ? std::string(line.substr(1, line.size() - 2)) : kopia_text(line);
        EXPECT_TRUE(has(r, text)) << text << " not in " << r.err;
    }
}

const std::vector<std::string> LIST_ALL{"snapshot", "list", "--all", "--json"};
// Holds the placeholder, so it has to pass through the substitution in RefusedFilesystemRun before
// it is run.
const std::vector<std::string> CONNECT{"repository", "connect", "filesystem", "--path={repo}"};

// The case name becomes part of the test name, so it must be unique here and use letters, digits
// or underscores. MissingRepository and MissingFolder run the same command and differ only in
// whether the folder exists, which changes the expected message. The text for the missing folder
// stops after "stat ", leaving the path out of the comparison.
INSTANTIATE_TEST_SUITE_P(
    Runs, RefusedFilesystemRun,
    ::testing::Values(
        RefusedRun{"MissingRepository", Setup::EmptyFolder, CONNECT, {}, {"NotInitializedOnConnect"}},
        RefusedRun{"MissingFolder",
                   Setup::Nothing,
                   CONNECT,
                   {},
                   {"\"can't connect to storage: cannot access storage path: stat \""}},
        RefusedRun{"WrongPasswordOnConnect",
                   Setup::RepositoryNoConfig,
                   CONNECT,
                   {{"KOPIA_PASSWORD", "another key"}},
                   {"WrongKeyOnConnect"}},
        RefusedRun{"WrongKeyOnRead",
                   Setup::Repository,
                   LIST_ALL,
                   {{"KOPIA_PASSWORD", "another key"}},
                   {"WrongKeyLogged", "WrongKeyOnOpen"}},
        RefusedRun{"NoPassword", Setup::Repository, LIST_ALL, {{"KOPIA_PASSWORD", ""}}, {"\"KOPIA_PASSWORD\""}},
        RefusedRun{"CreateOverRepository",
                   Setup::Repository,
                   {"repository", "create", "filesystem", "--path={repo}"},
                   {},
                   {"ExistingDataOnCreate"}},
        RefusedRun{"NotConnected", Setup::Nothing, LIST_ALL, {}, {"NotConnected"}},
        RefusedRun{"ValidateNotConnected", Setup::Nothing, {"repository", "validate-provider"}, {}, {"NotConnected"}}),
    [](const ::testing::TestParamInfo<RefusedRun>& info) { return std::string(info.param.name); });

// Adds what bucket runs need: arguments for the s3 storage, an environment with keys, and the
// local folder that stands for a bucket location.
class BucketStorage : public StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        // Stored in env_ so that the copies made by with_keys carry it as well.
        env_[std::string(layout::PROVIDER_TEST_MS_ENV)] = "0";
    }
    // Keys are not among the arguments; they reach the command through the environment. The prefix
    // is passed on exactly as given, including a final slash or the lack of one.
    std::vector<std::string> s3_args(const std::string& verb, const std::string& endpoint,
                                     const std::string& prefix = "hoardline/ab12/") const {
        return {
            "repository",    verb,           "s3", "--bucket=vault-1", "--endpoint=" + endpoint, "--prefix=" + prefix,
            "--region=eu-1", "--disable-tls"};
    }
    // Lays the given variables over a copy of env_, replacing those of the same name. An empty set
    // returns env_ as it is, which is how the NoKeys case runs.
    Env with_keys(const Env& keys) const {
        Env env = env_;
        for (const auto& [name, value] : keys) {
            env[name] = value;
        }
        return env;
    }
    // Endpoint and bucket are fixed, so the result fits only runs against minio.local:9000 and
    // vault-1.
    fs::path location(const std::string& prefix) const {
        return standin::repository_folder(s3_root(), "minio.local:9000", "vault-1", prefix);
    }
};

const Env GOOD_KEYS{{"AWS_ACCESS_KEY_ID", "AKID1"}, {"AWS_SECRET_ACCESS_KEY", "s3cr3t"}, {"AWS_REGION", "eu-1"}};

// The tool keeps the bucket keys in the connection file (only the password stays out of it) and signs every
// later request with them, not with the keys of the run's environment.
TEST_F(BucketStorage, KeysAreKeptInTheConnectionFileAndUsedFromThere) {
    make_bucket("minio.local:9000", "vault-1", "AKID1", "s3cr3t");
    ProcessResult created = kopia_in(with_keys(GOOD_KEYS), s3_args("create", "minio.local:9000"));
    ASSERT_EQ(created.exit_code, 0) << created.err;
    EXPECT_TRUE(fs::is_regular_file(location("hoardline/ab12/") / std::string(layout::FORMAT_FILE)));
    Json stored = Json::parse(read_all(config()))["storage"]["config"];
    EXPECT_EQ(stored["bucket"], "vault-1");
    EXPECT_EQ(stored["accessKeyID"], "AKID1");
    EXPECT_EQ(stored["secretAccessKey"], "s3cr3t");

    // These keys were granted nothing by make_bucket, so success has to come from the pair saved
    // in the connection file.
    ProcessResult other_keys = kopia_in(with_keys({{"AWS_ACCESS_KEY_ID", "AKID9"}, {"AWS_SECRET_ACCESS_KEY", "stale"}}),
                                        {"repository", "validate-provider"});
    EXPECT_EQ(other_keys.exit_code, 0) << other_keys.err;
    EXPECT_TRUE(has(other_keys, kopia_text("ProviderAllGood")));

    // The bucket stops granting the stored key: refused however good the run's own keys are.
    make_bucket("minio.local:9000", "vault-2", "AKID1", "s3cr3t");
    // A second make_bucket for vault-1 moves its grant from AKID1 to AKID2. The vault-2 grant just
    // above keeps AKID1 known to the service, so the expected answer is access denied, not an
    // unknown key.
    make_bucket("minio.local:9000", "vault-1", "AKID2", "n3w");
    ProcessResult listed =
        kopia_in(with_keys({{"AWS_ACCESS_KEY_ID", "AKID2"}, {"AWS_SECRET_ACCESS_KEY", "n3w"}}), LIST_ALL);
    EXPECT_EQ(listed.exit_code, 1);
    EXPECT_TRUE(has(listed, kopia_text("AccessDeniedOnOpen", {{"bucket", "vault-1"}}))) << listed.err;
}

// A missing bucket answers every read with 404, which the tool takes for a missing repository; only create,
// which lists the location first, names the bucket.
TEST_F(BucketStorage, AMissingBucketLooksLikeAMissingRepositoryToConnect) {
    make_bucket("minio.local:9000", "another-bucket", "AKID9", "n1nth"); // the service answers there
    ProcessResult connected = kopia_in(with_keys(GOOD_KEYS), s3_args("connect", "minio.local:9000"));
    EXPECT_EQ(connected.exit_code, 1);
    EXPECT_TRUE(has(connected, kopia_text("NotInitializedOnConnect"))) << connected.err;

    // Same keys, endpoint and bucket as the connect above; only the verb differs, and with it the
    // message.
    ProcessResult created = kopia_in(with_keys(GOOD_KEYS), s3_args("create", "minio.local:9000"));
    EXPECT_EQ(created.exit_code, 1);
    EXPECT_TRUE(has(created, kopia_text("MissingBucketOnCreate"))) << created.err;
}

// A prefix is a raw string: "pc/1" and "pc/1/" are two repositories, and "pc/1" also lists what lives under
// "pc/10".
TEST_F(BucketStorage, PrefixesAreRawStrings) {
    make_bucket("minio.local:9000", "vault-1", "AKID1", "s3cr3t");
    Env env = with_keys(GOOD_KEYS);
    ASSERT_EQ(kopia_in(env, s3_args("create", "minio.local:9000", "pc/10")).exit_code, 0);
    // "pc/10" begins with "pc/1", so the listing before creation finds the other repository's
    // files and create refuses.
    ProcessResult shadowed = kopia_in(env, s3_args("create", "minio.local:9000", "pc/1"));
    EXPECT_EQ(shadowed.exit_code, 1);
    EXPECT_TRUE(has(shadowed, kopia_text("ExistingDataOnCreate"))) << shadowed.err;

    // "pc/10" does not begin with "pc/1/", so this location lists as empty and creation succeeds.
    ProcessResult with_slash = kopia_in(env, s3_args("create", "minio.local:9000", "pc/1/"));
    ASSERT_EQ(with_slash.exit_code, 0) << with_slash.err;
    // Connect looks for a repository at exactly "pc/1". Neither "pc/10" nor "pc/1/" counts as one
    // there, although both share the leading text.
    ProcessResult without = kopia_in(env, s3_args("connect", "minio.local:9000", "pc/1"));
    EXPECT_EQ(without.exit_code, 1);
    EXPECT_TRUE(has(without, kopia_text("NotInitializedOnConnect"))) << without.err;
    EXPECT_NE(location("pc/1/"), location("pc/1"));
}

struct BucketCase {
    const char* name;
    std::string endpoint;
    Env keys;
    std::string line; // a Kopia line's name, or a text in quotes
};

void PrintTo(const BucketCase& value, std::ostream* out) {
    *out << value.name;
}

class RefusedBucket : public BucketStorage, public ::testing::WithParamInterface<BucketCase> {};

TEST_P(RefusedBucket, RefusesCreate) {
    const BucketCase& c = GetParam();
    make_bucket("minio.local:9000", "vault-1", "AKID1", "s3cr3t");
    // Makes AKID3 a valid key that has no grant on vault-1, which the KeyOfAnotherBucket case
    // needs to be told apart from an unknown key.
    make_bucket("minio.local:9000", "vault-2", "AKID3", "th1rd");
    ProcessResult r = kopia_in(with_keys(c.keys), s3_args("create", c.endpoint));
    EXPECT_EQ(r.exit_code, 1);
    // The bucket name is filled in for looked-up lines only; quoted text is compared as written,
    // without its quotes.
    std::string text =
        c.line.starts_with('"') ? c.line.substr(1, c.line.size() - 2) : kopia_text(c.line, {{"bucket", "vault-1"}});
    EXPECT_TRUE(has(r, text)) << text << " not in " << r.err;
    // No earlier run in this test succeeds, so a connection file here could come only from the
    // refused create.
    EXPECT_FALSE(fs::exists(config()));
}

// Most rows change one thing from a working request: the secret, the key id, an added session
// token or the endpoint. Keep it that way when adding a row, or it is unclear which part caused
// the refusal.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedBucket,
    ::testing::Values(BucketCase{"WrongSecret",
                                 "minio.local:9000",
                                 {{"AWS_ACCESS_KEY_ID", "AKID1"}, {"AWS_SECRET_ACCESS_KEY", "nope"}},
                                 "WrongSecretOnConnect"},
                      BucketCase{"UnknownKeyId",
                                 "minio.local:9000",
                                 {{"AWS_ACCESS_KEY_ID", "AKID2"}, {"AWS_SECRET_ACCESS_KEY", "s3cr3t"}},
                                 "UnknownKeyOnConnect"},
                      BucketCase{"KeyOfAnotherBucket",
                                 "minio.local:9000",
                                 {{"AWS_ACCESS_KEY_ID", "AKID3"}, {"AWS_SECRET_ACCESS_KEY", "th1rd"}},
                                 "AccessDeniedOnCreate"},
                      BucketCase{"UnexpectedSessionToken",
                                 "minio.local:9000",
                                 {{"AWS_ACCESS_KEY_ID", "AKID1"},
                                  {"AWS_SECRET_ACCESS_KEY", "s3cr3t"},
                                  {"AWS_SESSION_TOKEN", "someone-elses"}},
                                 "\"The provided token is malformed or otherwise invalid.\""},
                      BucketCase{"NoKeys", "minio.local:9000", {}, "\"required flag --access-key not provided\""},
                      BucketCase{"UnreachableEndpoint", "other.local", GOOD_KEYS,
                                 "\"dial tcp other.local: connect: connection refused\""},
                      BucketCase{"EndpointWithScheme", "http://minio.local:9000", GOOD_KEYS,
                                 "\"Endpoint url cannot have fully qualified paths.\""}),
    [](const ::testing::TestParamInfo<BucketCase>& info) { return std::string(info.param.name); });

TEST_F(StandinTest, PolicySetStoresTheGivenValues) {
    ASSERT_NO_FATAL_FAILURE(create_repository());
    // Read before any policy command, so these are the values that creation itself writes. The
    // whole object is compared, so an extra field fails the test as well as a changed one.
    Json defaults = Json::parse(read_all(repo() / std::string(layout::POLICY_FILE)));
    EXPECT_EQ(defaults, (Json{{"keepLatest", 10},
                              {"keepHourly", 48},
                              {"keepDaily", 7},
                              {"keepWeekly", 4},
                              {"keepMonthly", 24},
                              {"keepAnnual", 3}}));
    ProcessResult first = kopia({"policy", "set", "--global", "--keep-latest=2147483647", "--keep-hourly=0",
                                 "--keep-daily=0", "--keep-weekly=0", "--keep-monthly=0", "--keep-annual=0",
                                 "--compression=zstd", "--enable-volume-shadow-copy=when-available"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    // Sets one value only, so the checks below also show that the second command keeps what the
    // first one stored, such as keepAnnual at 0 and the compression. 4294967295 is 2^32 - 1 and
    // does not fit a signed 32-bit integer, so the count must be held in a wider or unsigned type.
    ProcessResult second = kopia({"policy", "set", "--global", "--keep-latest=4294967295"});
    ASSERT_EQ(second.exit_code, 0) << second.err;

    Json policy = Json::parse(read_all(repo() / std::string(layout::POLICY_FILE)));
    EXPECT_EQ(policy["keepLatest"], 4294967295u);
    EXPECT_EQ(policy["keepAnnual"], 0);
    EXPECT_EQ(policy["compression"], "zstd");
    EXPECT_EQ(policy["enableVolumeShadowCopy"], "when-available");
}

} // namespace
} // namespace hoardline::kopia_standin::testing
