/*
 * Checks how a Kopia command is put together before it runs: which program is used, which folders
 * belong to a repository and session, and which arguments and environment variables are passed.
 * Most tests start from bucket_target() and change one property, so a difference in the result can
 * be traced to it. The folder functions are checked first, and the command tests then use them to
 * work out the paths they expect. No Kopia process is started; the tests inspect the prepared
 * command and the folders made for it.
 */
#include "kopia/kopia_command.hpp"
#include "support/testing/temp_folder.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/stat.h>

namespace hoardline {
namespace {

using test_support::TempFolder;

// Names the possible outcomes in order of precedence; the test turns each into a path in its
// temporary folder.
enum class Found { Variable, BinCopy, DirectCopy, BareName };

struct LookupCase {
    const char* name;
    friend void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }
    // Three states matter: none, an empty text that is passed over, and a text that is used unless
    // it isn't valid Unicode.
    std::optional<std::string> variable;
    bool bin_copy;
    bool direct_copy;
    bool direct_is_folder;
    bool program_dir_known;
    Found expected;
};

class KopiaLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(KopiaLookup, FirstMatchWins) {
    const auto& c = GetParam();
    TempFolder temp;
    if (c.bin_copy) {
        std::filesystem::create_directory(temp.path() / "bin");
        std::ofstream(temp.path() / "bin" / "kopia") << "#!/bin/sh\n";
    }
    // A file and a folder can't share the name "kopia", so direct_is_folder wins over direct_copy.
    if (c.direct_is_folder) {
        std::filesystem::create_directory(temp.path() / "kopia");
    } else if (c.direct_copy) {
        std::ofstream(temp.path() / "kopia") << "#!/bin/sh\n";
    }
    KopiaHost host;
    host.kopia_bin_variable = c.variable;
    // Otherwise program_dir stays unset, and the copies made above must not be found although they
    // exist.
    if (c.program_dir_known) {
        host.program_dir = temp.path();
    }
    std::filesystem::path expected;
    switch (c.expected) {
    case Found::Variable:
        // Reads the optional unchecked, so a case expecting Variable must supply one. The text is
        // compared untrimmed, with the blanks around " /missing/kopia " still in place.
        expected = *c.variable;
        break;
    case Found::BinCopy:
        expected = temp.path() / "bin" / "kopia";
        break;
    case Found::DirectCopy:
        expected = temp.path() / "kopia";
        break;
    case Found::BareName:
        expected = "kopia";
        break;
    }
    EXPECT_EQ(resolve_kopia_binary(host), expected);
}

// The variable isn't checked against the disk, since a missing file is used as given, while the
// copies next to the program count only if they exist. A byte such as 0xff is never valid UTF-8,
// so that variable is skipped and the direct copy found.
INSTANTIATE_TEST_SUITE_P(
    Cases, KopiaLookup,
    ::testing::Values(
        LookupCase{"VariableOfMissingFileIsUsedAsGiven", " /missing/kopia ", true, true, false, true, Found::Variable},
        LookupCase{"EmptyVariableIsPassedOver", "", true, false, false, true, Found::BinCopy},
        LookupCase{"NonUnicodeVariableIsPassedOver", "/opt/k\xff", false, true, false, true, Found::DirectCopy},
        LookupCase{"BinCopyBeatsDirectCopy", std::nullopt, true, true, false, true, Found::BinCopy},
        LookupCase{"DirectCopy", std::nullopt, false, true, false, true, Found::DirectCopy},
        LookupCase{"FolderNamedKopiaCounts", std::nullopt, false, false, true, true, Found::DirectCopy},
        LookupCase{"NothingNextToTheProgram", std::nullopt, false, false, false, true, Found::BareName},
        LookupCase{"ProgramFolderUnknown", std::nullopt, true, true, false, false, Found::BareName}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KopiaLookup, HostComesFromTheAppHandle) {
    AppHandle app;
    app.settings.kopia_bin = "/from/settings/kopia";
    auto headless = kopia_host(app);
    EXPECT_EQ(headless.kopia_bin_variable, "/from/settings/kopia");
    ASSERT_TRUE(headless.program_dir) << "the program's own folder";
    // Looks for the test program under its own file name, so renaming the test binary means
    // changing this text.
    EXPECT_TRUE(std::filesystem::exists(*headless.program_dir / "unit_kopia"));
    EXPECT_EQ(headless.environment, current_environment());

    // Without the setting the variable must be none rather than an empty text.
    app.settings.kopia_bin.reset();
    EXPECT_FALSE(kopia_host(app).kopia_bin_variable);
}

// The common starting point for the tests below. Its bucket name contains punctuation on purpose,
// and the expected hash in the next test depends on these exact values, so editing them breaks
// that test.
RepoSession bucket_target() {
    return RepoSession{
        "backup", "My.Bucket!", "user/1/",   "https://s3.example.com", "s3.example.com", "us-east-1", "AKID",
        "s3cr3t", 3600,         std::nullopt};
}

std::string folder_name(const RepoSession& target) {
    return kopia_repository_dir("/d", target).filename().string();
}

TEST(KopiaRepositoryDir, SlugAndHashOfTheLocation) {
    // The slug keeps the letters of "My.Bucket!" and drops the dot and the exclamation mark. The
    // 20 hex digits after it are pinned: if the derivation changed, an existing repository would
    // be looked for in a different folder.
    EXPECT_EQ(kopia_repository_dir("/data", bucket_target()),
              std::filesystem::path("/data/kopia/repositories/MyBucket-1830dd78c7a07a2f4b00"));

    auto punctuation = bucket_target();
    // Nothing of this name survives in the slug, so "repository" takes its place and the folder
    // name doesn't start with a bare hyphen.
    punctuation.bucket = ".!/";
    EXPECT_TRUE(folder_name(punctuation).starts_with("repository-"));

    auto long_name = bucket_target();
    // The slug is cut at 48 characters: of 60 letters 48 remain, and the hyphen before the hash is
    // character 49.
    long_name.bucket = std::string(60, 'a');
    EXPECT_EQ(folder_name(long_name).substr(0, 49), std::string(48, 'a') + "-");
}

struct LocationChange {
    const char* name;
    friend void PrintTo(const LocationChange& c, std::ostream* os) { *os << c.name; }
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(RepoSession&);
    bool moves_folder;
};

class KopiaRepositoryDirChange : public ::testing::TestWithParam<LocationChange> {};

TEST_P(KopiaRepositoryDirChange, OnlyTheLocationDecides) {
    auto changed = bucket_target();
    GetParam().change(changed);
    // Both names are computed in the same run, so this checks only whether the change matters, not
    // the hash itself.
    EXPECT_EQ(folder_name(changed) != folder_name(bucket_target()), GetParam().moves_folder);
}

// Bucket, prefix and the full endpoint, scheme included, decide the folder. Region, secret, mode,
// endpoint_host and local_path don't, so changing one of those keeps the repository's folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, KopiaRepositoryDirChange,
    ::testing::Values(LocationChange{"Prefix", [](RepoSession& t) { t.prefix = "user/2/"; }, true},
                      LocationChange{"EndpointScheme", [](RepoSession& t) { t.endpoint = "http://s3.example.com"; },
                                     true},
                      // The slug is the same for both buckets; only the hash tells them apart.
                      LocationChange{"BucketPunctuation", [](RepoSession& t) { t.bucket = "MyBucket"; }, true},
                      LocationChange{"Region", [](RepoSession& t) { t.region = "eu-west-1"; }, false},
                      LocationChange{"Keys", [](RepoSession& t) { t.secret_access_key = "other"; }, false},
                      LocationChange{"Mode", [](RepoSession& t) { t.mode = "restore"; }, false},
                      LocationChange{"EndpointHost", [](RepoSession& t) { t.endpoint_host = "other.example"; }, false},
                      LocationChange{"LocalPath", [](RepoSession& t) { t.local_path = "/mnt/x"; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Kopia writes the storage keys into the connection file and signs with them from there: every session (mode and
// key) of a repository has its own folder, so a restore's connect never rewrites the file a backup runs with.
TEST(KopiaSessionDir, EachModeAndKeyHasItsOwnFolderInTheRepositorysFolder) {
    auto backup = bucket_target();
    std::filesystem::path dir = kopia_session_dir("/data", backup);
    EXPECT_EQ(dir.parent_path(), kopia_repository_dir("/data", backup));
    EXPECT_TRUE(dir.filename().string().starts_with("session-")) << dir;
    // The name is the prefix of 8 characters plus 20 more, 28 in all.
    EXPECT_EQ(dir.filename().string().size(), std::string("session-").size() + 20);
    EXPECT_EQ(kopia_config_file("/data", backup), dir / "repository.config");
    EXPECT_EQ(kopia_cache_dir("/data", backup), dir / "cache");

    auto restore = backup;
    restore.mode = "restore";
    auto renewed = backup;
    // A different key ID means a different session folder, even in the same mode.
    renewed.access_key_id = "AKID2";
    auto rotated_secret = backup;
    // Only the secret differs here, and the folder must stay the same: the name depends on the key
    // ID and not on the secret.
    rotated_secret.secret_access_key = "new secret";
    EXPECT_NE(kopia_session_dir("/data", restore), dir);
    EXPECT_NE(kopia_session_dir("/data", renewed), dir);
    // Guards against two different changes ending in the same folder, which comparing each with
    // dir alone wouldn't show.
    EXPECT_NE(kopia_session_dir("/data", renewed), kopia_session_dir("/data", restore));
    EXPECT_EQ(kopia_session_dir("/data", rotated_secret), dir);
}

// A user's own AWS_ or KOPIA_ settings would change what Kopia connects with, and signs with; the network settings
// are what a user behind a proxy needs for every storage request.
TEST(KopiaEnvironment, KeepsOnlyWhatTheProcessNeedsTheNetworkSettingsAndTheProgramsOwnSettings) {
    // Several entries are near misses. SSL_CERT_FILES differs from an accepted name by one letter
    // and must go, which rules out matching that name as a prefix, and ALL_PROXY is dropped
    // although the other proxy settings stay. Upper-case and lower-case proxy names carry
    // different values, so mixing them up would show.
    Environment host{{"PATH", "/usr/bin"},
                     {"HOME", "/home/u"},
                     {"TMPDIR", "/tmp/u"},
                     {"LANG", "de_DE.UTF-8"},
                     {"LC_ALL", "C.UTF-8"},
                     {"LANGUAGE", "de"},
                     {"HOARDLINE_STANDIN_LOG", "/l"},
                     {"AWS_SESSION_TOKEN", "t"},
                     {"AWS_PROFILE", "work"},
                     {"KOPIA_CHECK_FOR_UPDATES", "true"},
                     {"KOPIA_PASSWORD", "x"},
                     {"SSH_AUTH_SOCK", "/s"},
                     {"XDG_CONFIG_HOME", "/c"},
                     {"HTTPS_PROXY", "http://proxy:3128"},
                     {"https_proxy", "http://proxy:3129"},
                     {"HTTP_PROXY", "http://proxy:8080"},
                     {"http_proxy", "http://proxy:8081"},
                     {"NO_PROXY", "intranet"},
                     {"no_proxy", "localhost"},
                     {"SSL_CERT_FILE", "/etc/company-ca.pem"},
                     {"SSL_CERT_DIR", "/etc/company-ca"},
                     {"ALL_PROXY", "socks5://proxy"},
                     {"SSL_CERT_FILES", "/x"}};
    // Compares the whole environment, so one variable too many fails the test just as a missing
    // one does.
    EXPECT_EQ(kopia_environment(host), (Environment{{"HOARDLINE_STANDIN_LOG", "/l"},
                                                    {"HOME", "/home/u"},
                                                    {"HTTPS_PROXY", "http://proxy:3128"},
                                                    {"HTTP_PROXY", "http://proxy:8080"},
                                                    {"LANG", "de_DE.UTF-8"},
                                                    {"LANGUAGE", "de"},
                                                    {"LC_ALL", "C.UTF-8"},
                                                    {"NO_PROXY", "intranet"},
                                                    {"PATH", "/usr/bin"},
                                                    {"SSL_CERT_DIR", "/etc/company-ca"},
                                                    {"SSL_CERT_FILE", "/etc/company-ca.pem"},
                                                    {"TMPDIR", "/tmp/u"},
                                                    {"http_proxy", "http://proxy:8081"},
                                                    {"https_proxy", "http://proxy:3129"},
                                                    {"no_proxy", "localhost"}}));
}

TEST(KopiaCommand, ConfigFileComesFirstAndSecretsGoToTheEnvironment) {
    TempFolder temp;
    // The host already has a password and a session token of its own. The expected environment
    // shows the first replaced by the password passed in and the second removed.
    KopiaHost host{"/opt/kopia",
                   std::nullopt,
                   temp.path() / "data",
                   {{"HOME", "/home/u"}, {"KOPIA_PASSWORD", "old"}, {"AWS_SESSION_TOKEN", "users-own"}}};
    auto setup = kopia_command(host, {"snapshot", "list", "--all", "--json"}, "0123abcd", bucket_target());
    auto dir = kopia_session_dir(host.data_dir, bucket_target());

    EXPECT_EQ(setup.program, "/opt/kopia");
    // The config file option and its path come before the subcommand, so the caller's arguments
    // start at index 2.
    EXPECT_EQ(setup.args, (std::vector<std::string>{"--config-file", (dir / "repository.config").string(), "snapshot",
                                                    "list", "--all", "--json"}));
    EXPECT_EQ(setup.environment, (Environment{{"HOME", "/home/u"},
                                              {"KOPIA_PASSWORD", "0123abcd"},
                                              {"KOPIA_LOG_DIR", (dir / "logs").string()},
                                              {"KOPIA_CACHE_DIRECTORY", (dir / "cache").string()},
                                              {"AWS_ACCESS_KEY_ID", "AKID"},
                                              {"AWS_SECRET_ACCESS_KEY", "s3cr3t"},
                                              {"AWS_REGION", "us-east-1"}}));
    EXPECT_FALSE(setup.pipe_stdin);
    // Command lines can commonly be read by other processes on the machine, so neither the
    // password nor the secret key may appear in an argument, not even as part of a longer one.
    for (const auto& arg : setup.args) {
        EXPECT_EQ(arg.find("0123abcd"), std::string::npos);
        EXPECT_EQ(arg.find("s3cr3t"), std::string::npos);
    }

    // The test makes neither folder, so kopia_command() must have created both the session folder
    // and the repository folder above it. Each must be open to its owner only, whatever the umask,
    // because the connection file inside holds storage keys.
    for (const auto& folder : {dir, dir.parent_path()}) {
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
    // The folder is only named in the environment; creating it is left to Kopia.
    EXPECT_FALSE(std::filesystem::exists(dir / "cache")) << "Kopia makes its own cache";
}

// A restore's session connects without a content cache, on whichever road, and Kopia crashes on its first read when
// a cache folder is named to it on top; its logs stay in the session's folder like every session's.
struct ReaderCommand {
    const char* name;
    std::string mode;
    std::vector<std::string> args;
    // The arguments expected after "--config-file" and its path, so it equals args unless the
    // command adds an option.
    std::vector<std::string> passed;
    friend void PrintTo(const ReaderCommand& c, std::ostream* os) { *os << c.name; }
};

class KopiaReaderCommand : public ::testing::TestWithParam<ReaderCommand> {};

TEST_P(KopiaReaderCommand, ConnectsWithoutACacheAndNamesNoCacheFolder) {
    const ReaderCommand& c = GetParam();
    TempFolder temp;
    // The user's own cache variable is set in advance, so the restore cases also prove that an
    // inherited value is removed and not just that none is added.
    KopiaHost host{"/opt/kopia", std::nullopt, temp.path(), {{"KOPIA_CACHE_DIRECTORY", "/home/u/.cache/users-own"}}};
    auto target = bucket_target();
    target.mode = c.mode;
    auto setup = kopia_command(host, c.args, "pw", target);
    const auto dir = kopia_session_dir(temp.path(), target);
    EXPECT_EQ(std::vector<std::string>(setup.args.begin() + 2, setup.args.end()), c.passed);
    // Only the presence is checked here; the value for a backup session is covered by the full
    // comparison in the earlier command test.
    EXPECT_EQ(setup.environment.contains("KOPIA_CACHE_DIRECTORY"), c.mode != "restore");
    EXPECT_EQ(setup.environment.at("KOPIA_LOG_DIR"), (dir / "logs").string());
}

// A restore session's connect gets "--content-cache-size-mb=0" appended at the end, unless the
// caller already passed that option, in which case it isn't repeated and the order stays. Commands
// other than connect, and the connect of a backup session, pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Sessions, KopiaReaderCommand,
    ::testing::Values(
        ReaderCommand{"ReaderConnect",
                      "restore",
                      {"repository", "connect", "s3", "--bucket=b"},
                      {"repository", "connect", "s3", "--bucket=b", "--content-cache-size-mb=0"}},
        ReaderCommand{"ReaderConnectThatSetsItsCacheKeepsItsOwn",
                      "restore",
                      {"repository", "connect", "s3", "--content-cache-size-mb=0", "--bucket=b"},
                      {"repository", "connect", "s3", "--content-cache-size-mb=0", "--bucket=b"}},
        ReaderCommand{"ReaderRestore", "restore", {"restore", "--", "k1", "/tmp/r"}, {"restore", "--", "k1", "/tmp/r"}},
        ReaderCommand{"WriterConnect",
                      "backup",
                      {"repository", "connect", "s3", "--bucket=b"},
                      {"repository", "connect", "s3", "--bucket=b"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KopiaCommand, DriveVaultGetsNoStorageKeys) {
    TempFolder temp;
    // The copy still carries the key ID and secret of bucket_target(), so the missing AWS_
    // variables can't be explained by empty keys; the drive location must be what keeps them out.
    auto drive = bucket_target();
    drive.bucket = "vault-7f3a";
    drive.endpoint = "/media/usb/Backups";
    drive.local_path = "/media/usb/Backups";
    KopiaHost host{std::nullopt, std::nullopt, temp.path(), {{"PATH", "/usr/bin"}}};
    auto setup = kopia_command(host, {"repository", "validate-provider"}, "pw", drive);
    // Neither a variable nor a program folder is set, so the lookup falls through to the bare
    // name.
    EXPECT_EQ(setup.program, "kopia");
    for (const auto& [name, value] : setup.environment) {
        EXPECT_FALSE(name.starts_with("AWS_")) << name;
    }
    // The four are PATH, KOPIA_PASSWORD, KOPIA_LOG_DIR and KOPIA_CACHE_DIRECTORY; the last is
    // present because the mode is still "backup".
    EXPECT_EQ(setup.environment.size(), 4u);
    // The slug keeps the hyphen of "vault-7f3a", and the hyphen after it separates the hash.
    EXPECT_TRUE(setup.args[1].find("/vault-7f3a-") != std::string::npos) << setup.args[1];
}

TEST(KopiaCommand, UncreatableFolderIsLeftForKopiaToReport) {
    TempFolder temp;
    // A regular file stands where the data folder should be, so no folder can be created below it.
    // Unlike removed permissions, this also fails for a root user.
    std::ofstream(temp.path() / "file") << "x";
    KopiaHost host{std::nullopt, std::nullopt, temp.path() / "file", {}};
    // The failed creation must not throw or change the command: it still names the config path
    // under the file, and the error surfaces when Kopia runs.
    auto setup = kopia_command(host, {"snapshot", "list"}, "pw", bucket_target());
    EXPECT_EQ(setup.args.front(), "--config-file");
    EXPECT_TRUE(setup.args[1].starts_with((temp.path() / "file").string()));
}

} // namespace
} // namespace hoardline
