#include "standin_fixture.hpp"
#include "support/kopia_standin/layout.hpp"

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace hoardline::kopia_standin::testing {
namespace {

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(StandinTest, CreateWritesConnectionFileAndStoresOnlyAVerifier) {
    ASSERT_NO_FATAL_FAILURE(create_repository());
    EXPECT_TRUE(fs::is_regular_file(repo() / std::string(layout::FORMAT_FILE)));

    Json config_json = Json::parse(read_all(config()));
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    EXPECT_EQ(config_json["hostname"], host);
    EXPECT_FALSE(config_json["username"].get<std::string>().empty());
    EXPECT_EQ(config_json["storage"]["type"], "filesystem");
    EXPECT_EQ(config_json["storage"]["config"]["path"], repo().string());
    EXPECT_EQ(config_json["caching"]["cacheDirectory"], env_["KOPIA_CACHE_DIRECTORY"]);
    EXPECT_TRUE(fs::is_directory(env_["KOPIA_CACHE_DIRECTORY"]));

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
    fs::remove(config());

    ProcessResult connected = kopia({"repository", "connect", "filesystem", "--path=" + repo().string()});
    ASSERT_EQ(connected.exit_code, 0) << connected.err;
    std::vector<Json> listed = list_snapshots();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], made["id"]);
}

enum class Setup { Nothing, Repository, RepositoryNoConfig };

struct RefusedRun {
    const char* name;
    Setup setup;
    std::vector<std::string> args; // "{repo}" stands for the repository folder
    Env env_changes;               // an empty value removes the variable
    std::vector<const char*> phrases;
};

void PrintTo(const RefusedRun& value, std::ostream* out) {
    *out << value.name;
}

class RefusedFilesystemRun : public StandinTest, public ::testing::WithParamInterface<RefusedRun> {};

TEST_P(RefusedFilesystemRun, FailsWithTheToolsWords) {
    const RefusedRun& run = GetParam();
    if (run.setup != Setup::Nothing) {
        ASSERT_NO_FATAL_FAILURE(create_repository());
    }
    if (run.setup == Setup::RepositoryNoConfig) {
        fs::remove(config());
    }
    std::vector<std::string> args = run.args;
    for (std::string& arg : args) {
        if (arg == "--path={repo}") {
            arg = "--path=" + repo().string();
        }
    }
    Env env = env_;
    for (const auto& [name, value] : run.env_changes) {
        if (value.empty()) {
            env.erase(name);
        } else {
            env[name] = value;
        }
    }
    ProcessResult r = kopia_in(env, args);
    EXPECT_EQ(r.exit_code, 1);
    for (const char* phrase : run.phrases) {
        EXPECT_NE(r.err.find(phrase), std::string::npos) << phrase << " not in " << r.err;
    }
}

const std::vector<std::string> LIST{"snapshot", "list", "--all", "--json"};
const std::vector<std::string> CONNECT{"repository", "connect", "filesystem", "--path={repo}"};

INSTANTIATE_TEST_SUITE_P(
    Runs, RefusedFilesystemRun,
    ::testing::Values(RefusedRun{"MissingRepository", Setup::Nothing, CONNECT, {}, {"repository not initialized"}},
                      RefusedRun{"WrongPasswordOnConnect",
                                 Setup::RepositoryNoConfig,
                                 CONNECT,
                                 {{"KOPIA_PASSWORD", "another key"}},
                                 {"invalid repository password"}},
                      RefusedRun{"WrongKeyOnRead",
                                 Setup::Repository,
                                 LIST,
                                 {{"KOPIA_PASSWORD", "another key"}},
                                 {"unable to decrypt content", "message authentication failed"}},
                      RefusedRun{"NoPassword", Setup::Repository, LIST, {{"KOPIA_PASSWORD", ""}}, {"KOPIA_PASSWORD"}},
                      RefusedRun{"CreateOverRepository",
                                 Setup::Repository,
                                 {"repository", "create", "filesystem", "--path={repo}"},
                                 {},
                                 {"found existing data"}},
                      RefusedRun{"NotConnected", Setup::Nothing, LIST, {}, {"not connected to a repository"}},
                      RefusedRun{"ValidateNotConnected",
                                 Setup::Nothing,
                                 {"repository", "validate-provider"},
                                 {},
                                 {"not connected to a repository"}}),
    [](const ::testing::TestParamInfo<RefusedRun>& info) { return std::string(info.param.name); });

struct BucketCase {
    const char* name;
    bool bucket_exists;
    std::string endpoint;
    Env keys;
    const char* phrase;
};

void PrintTo(const BucketCase& value, std::ostream* out) {
    *out << value.name;
}

class BucketStorage : public StandinTest {
protected:
    std::vector<std::string> s3_args(const std::string& verb, const std::string& endpoint) const {
        return {"repository",
                verb,
                "s3",
                "--bucket=vault-1",
                "--endpoint=" + endpoint,
                "--prefix=hoardline/ab12/",
                "--region=eu-1",
                "--disable-tls"};
    }
    Env with_keys(const Env& keys) const {
        Env env = env_;
        env.insert(keys.begin(), keys.end());
        return env;
    }
};

const Env GOOD_KEYS{{"AWS_ACCESS_KEY_ID", "AKID1"}, {"AWS_SECRET_ACCESS_KEY", "s3cr3t"}, {"AWS_REGION", "eu-1"}};

TEST_F(BucketStorage, CreateAndConnectUseTheBucketFolder) {
    make_bucket("minio.local:9000", "vault-1", "AKID1", "s3cr3t");
    ProcessResult created = kopia_in(with_keys(GOOD_KEYS), s3_args("create", "minio.local:9000"));
    ASSERT_EQ(created.exit_code, 0) << created.err;
    EXPECT_TRUE(fs::is_regular_file(s3_root() / "minio.local:9000" / "vault-1" / "hoardline" / "ab12" /
                                    std::string(layout::FORMAT_FILE)));
    Json config_json = Json::parse(read_all(config()));
    EXPECT_EQ(config_json["storage"]["config"]["bucket"], "vault-1");
    EXPECT_EQ(read_all(config()).find("s3cr3t"), std::string::npos);

    fs::remove(config());
    ProcessResult connected = kopia_in(with_keys(GOOD_KEYS), s3_args("connect", "minio.local:9000"));
    EXPECT_EQ(connected.exit_code, 0) << connected.err;
    ProcessResult validated = kopia_in(with_keys(GOOD_KEYS), {"repository", "validate-provider"});
    EXPECT_EQ(validated.exit_code, 0) << validated.err;

    // Keys travel with every run, so a run with other keys is refused even when connected.
    Env wrong = with_keys(GOOD_KEYS);
    wrong["AWS_SECRET_ACCESS_KEY"] = "expired";
    ProcessResult listed = kopia_in(wrong, LIST);
    EXPECT_EQ(listed.exit_code, 1);
    EXPECT_NE(listed.err.find("AccessDenied"), std::string::npos) << listed.err;
}

TEST_F(BucketStorage, ConnectToEmptyPrefixSaysNotInitialized) {
    make_bucket("minio.local:9000", "vault-1", "AKID1", "s3cr3t");
    ProcessResult r = kopia_in(with_keys(GOOD_KEYS), s3_args("connect", "minio.local:9000"));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("repository not initialized"), std::string::npos) << r.err;
}

class RefusedBucket : public BucketStorage, public ::testing::WithParamInterface<BucketCase> {};

TEST_P(RefusedBucket, RefusesCreate) {
    const BucketCase& c = GetParam();
    if (c.bucket_exists) {
        make_bucket("minio.local:9000", "vault-1", "AKID1", "s3cr3t");
    }
    ProcessResult r = kopia_in(with_keys(c.keys), s3_args("create", c.endpoint));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(c.phrase), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(config()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedBucket,
    ::testing::Values(BucketCase{"MissingBucket", false, "minio.local:9000", GOOD_KEYS, "NoSuchBucket"},
                      BucketCase{"WrongSecret",
                                 true,
                                 "minio.local:9000",
                                 {{"AWS_ACCESS_KEY_ID", "AKID1"}, {"AWS_SECRET_ACCESS_KEY", "nope"}},
                                 "AccessDenied"},
                      BucketCase{"UnknownKeyId",
                                 true,
                                 "minio.local:9000",
                                 {{"AWS_ACCESS_KEY_ID", "AKID2"}, {"AWS_SECRET_ACCESS_KEY", "s3cr3t"}},
                                 "AccessDenied"},
                      BucketCase{"NoKeys", true, "minio.local:9000", {}, "AccessDenied"},
                      BucketCase{"OtherEndpoint", true, "other.local", GOOD_KEYS, "NoSuchBucket"},
                      BucketCase{"EndpointWithScheme", true, "http://minio.local:9000", GOOD_KEYS, "fully qualified"}),
    [](const ::testing::TestParamInfo<BucketCase>& info) { return std::string(info.param.name); });

TEST_F(StandinTest, PolicySetStoresTheGivenValues) {
    ASSERT_NO_FATAL_FAILURE(create_repository());
    ProcessResult first = kopia({"policy", "set", "--global", "--keep-latest=2147483647", "--keep-hourly=0",
                                 "--keep-daily=0", "--keep-weekly=0", "--keep-monthly=0", "--keep-annual=0",
                                 "--compression=zstd", "--enable-volume-shadow-copy=when-available"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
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
