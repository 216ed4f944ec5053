#include "standin_fixture.hpp"
#include "support/kopia_standin/layout.hpp"

#include <csignal>
#include <fstream>
#include <sstream>

namespace hoardline::kopia_standin::testing {
namespace {

using namespace std::chrono_literals;

const std::string FAULT(layout::FAULT_ENV);
// These lists must stay above OUTPUT_KNOBS: variables at namespace scope are initialized from top
// to bottom, and the table copies them.
const std::vector<std::string> LIST{"snapshot", "list", "--all", "--json"};
const std::vector<std::string> POLICY{"policy", "set", "--global", "--keep-latest=3"};
// POLICY with one more argument. A rule that asks for that argument must miss POLICY, which exits
// 0, and hit this list, which exits 4.
const std::vector<std::string> POLICY_ZSTD{"policy", "set", "--global", "--keep-latest=3", "--compression=zstd"};

class FaultTest : public StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        // A fatal assertion inside create_repository returns only from that function. The macro
        // ends the setup as well, and GoogleTest then skips the test body.
        ASSERT_NO_FATAL_FAILURE(create_repository());
    }
    ProcessResult with_fault(const Json& fault, const std::vector<std::string>& args, std::string_view input = {}) {
        return kopia_with({{FAULT, fault.dump()}}, args, input);
    }
};

struct OutputKnob {
    const char* name;
    const char* fault;
    std::vector<std::string> args;
    int exit_code;
    const char* out; // exact standard output, or nullptr for "a JSON array"
    // Compared as a prefix, so a row does not have to give what the run prints after it.
    const char* err_start;
};

void PrintTo(const OutputKnob& value, std::ostream* out) {
    *out << value.name;
}

class OutputKnobTest : public FaultTest, public ::testing::WithParamInterface<OutputKnob> {};

TEST_P(OutputKnobTest, ShapesTheRun) {
    const OutputKnob& knob = GetParam();
    ProcessResult r = with_fault(Json::parse(knob.fault), knob.args);
    EXPECT_EQ(r.exit_code, knob.exit_code) << r.err;
    if (knob.out != nullptr) {
        EXPECT_EQ(r.out, knob.out);
    } else {
        // With exceptions turned off, text that is not JSON gives a discarded value, and the check
        // fails with the output shown instead of throwing.
        EXPECT_TRUE(Json::parse(r.out, nullptr, false).is_array()) << r.out;
    }
    EXPECT_TRUE(r.err.starts_with(knob.err_start)) << r.err;
}

// The "\n" in the raw strings is a JSON escape that becomes a line break when the rule is parsed.
// In RepeatedText, "ab" with repeat 3 gives "ababab". In the last row the maintenance rule does
// not fit a listing, so the next rule, which names no command, applies with exit 5 and the one
// with exit 6 is not reached.
const std::vector<OutputKnob> OUTPUT_KNOBS{
    OutputKnob{"ExitWithStderr", R"({"cmd":"snapshot list","exit":3,"stderr":"boom\n"})", LIST, 3, "", "boom\n"},
    OutputKnob{"StdoutInPlaceOfTheRun", R"({"cmd":"snapshot list","exit":0,"stdout":" [] trailing"})", LIST, 0,
               " [] trailing", ""},
    OutputKnob{"RepeatedText", R"({"stderr":"ab","repeat":3,"exit":1})", LIST, 1, "", "ababab"},
    OutputKnob{"TextBeforeANormalRun", R"({"cmd":"snapshot list","stderr":"warning\n"})", LIST, 0, nullptr,
               "warning\n"},
    OutputKnob{"RuleOfAnotherCommand", R"({"cmd":"snapshot create","exit":9})", LIST, 0, nullptr, ""},
    OutputKnob{"RuleNeedingItsArgument", R"({"cmd":"policy set","arg":"--compression=zstd","exit":4})", POLICY, 0, "",
               "Setting policy"},
    OutputKnob{"RuleWithItsArgument", R"({"cmd":"policy set","arg":"--compression=zstd","exit":4})", POLICY_ZSTD, 4, "",
               ""},
    OutputKnob{"FirstMatchingRuleWins", R"([{"cmd":"maintenance run","exit":7},{"exit":5},{"exit":6}])", LIST, 5, "",
               ""}};

INSTANTIATE_TEST_SUITE_P(Knobs, OutputKnobTest, ::testing::ValuesIn(OUTPUT_KNOBS),
                         [](const ::testing::TestParamInfo<OutputKnob>& info) { return std::string(info.param.name); });

struct BadSetting {
    const char* name;
    const char* setting;
};

void PrintTo(const BadSetting& value, std::ostream* out) {
    *out << value.name;
}

class BadFaultSetting : public FaultTest, public ::testing::WithParamInterface<BadSetting> {};

TEST_P(BadFaultSetting, RefusesToRun) {
    // Goes past with_fault, whose Json parameter could not carry the row that is not JSON at all.
    ProcessResult r = kopia_with({{FAULT, GetParam().setting}}, LIST);
    // Code 2 tells a refused setting from the 1 of a rejected command line.
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("invalid HOARDLINE_STANDIN_FAULT"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
}

// One row fails to parse; the others are valid JSON with a wrong key, range, type or shape. An
// exit of 300 could not be reported faithfully, since a POSIX exit status keeps 8 bits and would
// show 44.
const std::vector<BadSetting> BAD_SETTINGS{
    BadSetting{"NotJson", "cmd=snapshot list;exit=1"}, BadSetting{"UnknownKey", R"({"exitCode":1})"},
    BadSetting{"ExitOutOfRange", R"({"exit":300})"}, BadSetting{"HangNotBoolean", R"({"hang":"yes"})"},
    BadSetting{"RuleNotObject", R"([1])"}};

INSTANTIATE_TEST_SUITE_P(Settings, BadFaultSetting, ::testing::ValuesIn(BAD_SETTINGS),
                         [](const ::testing::TestParamInfo<BadSetting>& info) { return std::string(info.param.name); });

TEST_F(FaultTest, PartialOutputEndsTheStreamEarly) {
    write_patterned_file(dir_ / "src" / "dump.sql", std::size_t{256} * 1024);
    Json made = snapshot(dir_ / "src");
    // The file's object is reached in two steps: the root object gives a listing, and its only
    // entry gives the object that holds the bytes of dump.sql.
    Json listing = Json::parse(kopia({"content", "show", made["rootEntry"]["obj"].get<std::string>(), "--json"}).out);
    std::string obj = listing["entries"][0]["obj"];
    std::string whole = kopia({"content", "show", obj}).out;
    ASSERT_EQ(whole.size(), 256u * 1024);

    ProcessResult cut =
        with_fault(Json{{"cmd", "content show"}, {"partialStdout", 1000}, {"exit", 7}}, {"content", "show", obj});
    EXPECT_EQ(cut.exit_code, 7);
    // Exactly the first 1000 of the 262144 bytes must arrive, followed by the exit code that the
    // rule asks for.
    EXPECT_EQ(cut.out, whole.substr(0, 1000));

    // The snapshot is made before its JSON is cut short.
    ProcessResult half = with_fault(Json{{"cmd", "snapshot create"}, {"partialStdout", 20}},
                                    {"snapshot", "create", (dir_ / "src").string(), "--json"});
    // This rule names no exit code, and the cut run still has to fail.
    EXPECT_EQ(half.exit_code, 1);
    EXPECT_EQ(half.out.size(), 20u);
    EXPECT_TRUE(Json::parse(half.out, nullptr, false).is_discarded());
    // One snapshot from the helper at the top and one from the run whose output was cut.
    EXPECT_EQ(list_snapshots().size(), 2u);
}

TEST_F(FaultTest, SlowDownIsCountedPerMiB) {
    write_patterned_file(dir_ / "src" / "four.bin", std::size_t{4} * 1024 * 1024);
    ProcessResult made = with_fault(Json{{"cmd", "snapshot create"}, {"slowMsPerMiB", 25}},
                                    {"snapshot", "create", (dir_ / "src").string(), "--json"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    ProcessResult restored =
        with_fault(Json{{"slowMsPerMiB", 10}}, {"restore", Json::parse(made.out)["id"], (dir_ / "back").string()});
    ASSERT_EQ(restored.exit_code, 0) << restored.err;
    std::vector<std::uint64_t> slept;
    for (const Json& record : log_records()) {
        if (record["event"] == "end") {
            slept.push_back(record["throttledMs"]);
        }
    }
    // One value for each finished run, in log order: 0 for the create in SetUp, 4 MiB at 25 ms for
    // the snapshot, 4 MiB at 10 ms for the restore.
    EXPECT_EQ(slept, (std::vector<std::uint64_t>{0, 100, 40}));
    expect_same_tree(dir_ / "src", dir_ / "back");
}

TEST_F(FaultTest, HangEndsOnlyWhenSignalled) {
    // The lambda is called at once and gives this process a changed copy of env_, so later runs
    // through the fixture do not hang.
    StandinProcess process(with_config(LIST), [&] {
        Env env = env_;
        env[FAULT] = R"({"hang":true,"stderr":"ready\n"})";
        return env;
    }());
    // Waiting for the text shows that the rule is in force, so the signal does not hit a process
    // that is still starting.
    ASSERT_TRUE(process.wait_for_stderr("ready\n"));
    EXPECT_FALSE(process.ended_within(100ms));
    process.send(SIGTERM);
    ProcessResult r = process.finish();
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_TRUE(r.out.empty());
}

TEST_F(FaultTest, IgnoredTerminationNeedsAKill) {
    StandinProcess process(with_config(LIST), [&] {
        Env env = env_;
        env[FAULT] = R"({"hang":true,"ignoreSigterm":true,"stderr":"ready\n"})";
        return env;
    }());
    // The test relies on SIGTERM being ignored by the time this text appears; an earlier signal
    // could end the process and fail the next check.
    ASSERT_TRUE(process.wait_for_stderr("ready\n"));
    process.send(SIGTERM);
    EXPECT_FALSE(process.ended_within(300ms));
    // SIGKILL cannot be caught or ignored, so it ends the process whatever the rule says.
    process.send(SIGKILL);
    EXPECT_EQ(process.finish().signal, SIGKILL);

    // A killed run leaves its start in the log and no end.
    std::vector<Json> records = log_records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back()["event"], "start");
    EXPECT_EQ(records.back()["args"], with_config(LIST));
}

TEST_F(StandinTest, LogHoldsArgumentsAndVariableNamesOnly) {
    // Endpoint, bucket and both keys match those that the create command and its environment use
    // below.
    make_bucket("s3.local", "logs", "AKID9", "very-secret-key");
    Env env = env_;
    env["AWS_ACCESS_KEY_ID"] = "AKID9";
    env["AWS_SECRET_ACCESS_KEY"] = "very-secret-key";
    env["AWS_REGION"] = "us-east-9";
    std::vector<std::string> create{
        "repository", "create", "s3", "--bucket=logs", "--endpoint=s3.local", "--prefix=p/", "--region=us-east-9"};
    ASSERT_EQ(run_standin(with_config(create), env).exit_code, 0);
    std::vector<std::string> stdin_snapshot{"snapshot", "create", "--stdin-file=db.sql", "--json", "-"};
    ASSERT_EQ(run_standin(with_config(stdin_snapshot), env, "SELECT 42;\n").exit_code, 0);

    std::vector<Json> records = log_records();
    // Two runs with a start and an end record each: 0 and 1 belong to the create, 2 and 3 to the
    // snapshot.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0]["event"], "start");
    EXPECT_EQ(records[0]["args"], with_config(create));
    // Arrays compare in order, so the names must be logged alphabetically.
    EXPECT_EQ(records[0]["env"], (Json{"AWS_ACCESS_KEY_ID", "AWS_REGION", "AWS_SECRET_ACCESS_KEY",
                                       "KOPIA_CACHE_DIRECTORY", "KOPIA_PASSWORD"}));
    EXPECT_EQ(records[0]["pid"], records[1]["pid"]);
    EXPECT_EQ(records[1]["exit"], 0);
    EXPECT_EQ(records[1]["stdinBytes"], 0);
    EXPECT_EQ(records[3]["args"], with_config(stdin_snapshot));
    // "SELECT 42;" is 10 bytes and the line break makes 11.
    EXPECT_EQ(records[3]["stdinBytes"], 11);

    // The raw text is searched instead of the parsed records, so a secret in a field not checked
    // above is found too. The region is not searched for, because it is also an argument and so is
    // logged.
    std::ostringstream text;
    text << std::ifstream(dir_ / "invocations.log").rdbuf();
    for (const char* secret : {PASSWORD, "very-secret-key", "AKID9"}) {
        EXPECT_EQ(text.str().find(secret), std::string::npos) << secret;
    }
}

} // namespace
} // namespace hoardline::kopia_standin::testing
