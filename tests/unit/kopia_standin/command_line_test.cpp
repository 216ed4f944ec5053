#include "standin_fixture.hpp"

namespace hoardline::kopia_standin::testing {
namespace {

struct RejectedLine {
    const char* name;
    std::vector<std::string> args;
    // True sends the arguments through with_config; false passes them untouched, which the two
    // rows about a missing or misplaced --config-file need.
    bool config_first;
    // Looked up as a substring of the error text, so a row gives only the part that tells its
    // error from the others.
    const char* reason;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RejectedLine. Without it a failing case would show the struct as raw bytes.
void PrintTo(const RejectedLine& value, std::ostream* out) {
    *out << value.name;
}

class RejectedCommandLine : public StandinTest, public ::testing::WithParamInterface<RejectedLine> {};

TEST_P(RejectedCommandLine, ExitsWithUsage) {
    const RejectedLine& line = GetParam();
    ProcessResult r = run_standin(line.config_first ? with_config(line.args) : line.args, env_);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(line.reason), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage: kopia"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
    // create_repository is not called in this test, so a config file here would mean that the
    // command went on working after the error.
    EXPECT_FALSE(fs::exists(config()));
}

// The lambda turns each row's name into the test's suffix. GoogleTest wants such names unique and
// made of letters, digits and underscores, so a new row needs a name of that form.
INSTANTIATE_TEST_SUITE_P(
    Lines, RejectedCommandLine,
    ::testing::Values(
        RejectedLine{"NoConfigFile", {"snapshot", "list", "--all", "--json"}, false, "--config-file"},
        RejectedLine{"ConfigFileNotFirst",
                     {"snapshot", "list", "--config-file", "x.config", "--all", "--json"},
                     false,
                     "--config-file"},
        RejectedLine{"NoCommand", {}, true, "expected command"},
        RejectedLine{"UnknownCommand", {"snapshot", "mount"}, true, "expected a subcommand of \"snapshot\""},
        RejectedLine{"ConnectWithoutStorage", {"repository", "connect", "--path=/x"}, true, "expected a subcommand"},
        RejectedLine{"UnknownStorage", {"repository", "connect", "gcs", "--bucket=b"}, true, "expected a subcommand"},
        RejectedLine{"UnknownFlag", {"snapshot", "list", "--all", "--json", "--verbose"}, true, "'--verbose'"},
        RejectedLine{"ShortFlag", {"snapshot", "list", "-a", "--all", "--json"}, true, "unknown short flag"},
        RejectedLine{"DeleteNotConfirmed", {"snapshot", "delete", "abc"}, true, "required flag --delete"},
        RejectedLine{"CreateWithoutJson", {"snapshot", "create", "/tmp", "--no-progress"}, true, "--json"},
        RejectedLine{"CreateWithoutSource", {"snapshot", "create", "--json"}, true, "expects more arguments"},
        RejectedLine{"ListWithoutAll", {"snapshot", "list", "--json"}, true, "required flag --all"},
        RejectedLine{"PolicyNotGlobal", {"policy", "set", "--keep-latest=1"}, true, "required flag --global"},
        RejectedLine{"NegativeKeep", {"policy", "set", "--global", "--keep-latest=-1"}, true, "whole number"},
        RejectedLine{"FractionKeep", {"policy", "set", "--global", "--keep-daily=2.5"}, true, "whole number"},
        RejectedLine{"OtherCompression", {"policy", "set", "--global", "--compression=lz4"}, true, "compression"},
        RejectedLine{"ValueOnFlag", {"snapshot", "list", "--all=yes", "--json"}, true, "takes no value"},
        RejectedLine{"FlagWithoutValue", {"maintenance", "set", "--owner"}, true, "expected argument"},
        RejectedLine{"OwnerWithoutHost", {"maintenance", "set", "--owner=root"}, true, "USER@HOST"},
        RejectedLine{"QuickMaintenance", {"maintenance", "run", "--no-progress"}, true, "required flag --full"},
        RejectedLine{"RepeatedFlag", {"restore", "a", "b", "--no-progress", "--no-progress"}, true, "repeated"},
        RejectedLine{"ExtraPositional", {"restore", "a", "b", "c"}, true, "unexpected argument \"c\""},
        RejectedLine{"MissingTarget", {"restore", "a"}, true, "expects more arguments"},
        RejectedLine{"TagWithoutColon", {"snapshot", "create", "/tmp", "--json", "--tags=plain"}, true, "KEY:VALUE"},
        RejectedLine{"PersistFlagOnList",
                     {"snapshot", "list", "--all", "--json", "--no-persist-credentials"},
                     true,
                     "'--no-persist-credentials'"}),
    [](const ::testing::TestParamInfo<RejectedLine>& info) { return std::string(info.param.name); });

// The forms the program builds: "--config-file" with its path as one or two arguments, the credentials flag,
// and "--" before positional arguments (so that a path starting with "-" stays a path).
TEST_F(StandinTest, AcceptsTheProgramsForms) {
    // Joins --config-file to its path with "=", written out by hand because this run does not go
    // through with_config.
    ProcessResult created = run_standin(
        {"--config-file=" + config().string(), "repository", "create", "filesystem", "--path=" + repo().string()},
        env_);
    ASSERT_EQ(created.exit_code, 0) << created.err;
    ProcessResult connected =
        kopia({"repository", "connect", "filesystem", "--path=" + repo().string(), "--no-persist-credentials"});
    ASSERT_EQ(connected.exit_code, 0) << connected.err;

    fs::path source = dir_ / "-dash";
    write_file(source / "a.txt", "alpha");
    ProcessResult made =
        kopia({"snapshot", "create", "--tags=backup-kind:files", "--json", "--no-progress", "--", source.string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    Json snapshot = Json::parse(made.out);
    EXPECT_EQ(snapshot["source"]["path"], source.string());

    ProcessResult restored =
        kopia({"restore", "--no-progress", "--", snapshot["id"].get<std::string>(), (dir_ / "out").string()});
    ASSERT_EQ(restored.exit_code, 0) << restored.err;
    expect_same_tree(source, dir_ / "out");

    // The snapshot's rootEntry.obj names the object of its root folder. Shown with --json it gives
    // a listing, and a.txt is the only file written to the source, so it must be entry 0.
    ProcessResult shown = kopia({"content", "show", "--json", "--", snapshot["rootEntry"]["obj"].get<std::string>()});
    ASSERT_EQ(shown.exit_code, 0) << shown.err;
    EXPECT_EQ(Json::parse(shown.out)["entries"][0]["name"], "a.txt");

    // Deletion comes last because the restore and the content show above still need the snapshot.
    ProcessResult deleted = kopia({"snapshot", "delete", "--delete", "--", snapshot["id"].get<std::string>()});
    EXPECT_EQ(deleted.exit_code, 0) << deleted.err;
}

} // namespace
} // namespace hoardline::kopia_standin::testing
