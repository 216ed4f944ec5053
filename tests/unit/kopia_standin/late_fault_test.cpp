/*
 * Checks faults that strike once a run is doing its real work: unreadable entries, a restore that
 * breaks off, and hangs after a save, a delete or a maintenance collection. LateFaultTest prepares
 * a repository and a small tree for them. The hang tests share one path: start a process with the
 * rule, poll the log until a "hang" record appears, look at the repository or the restored files
 * while the process waits, then kill it. A last table holds settings that are refused.
 */
#include "standin_fixture.hpp"
#include "support/kopia_standin/layout.hpp"
#include "support/testing/eventually.hpp"
#include "support/testing/kopia_texts.hpp"

#include <algorithm>
#include <csignal>
#include <fmt/format.h>
#include <fstream>

namespace hoardline::kopia_standin::testing {
namespace {

using test_support::kopia_text;

const std::string FAULT_VAR(layout::FAULT_ENV);

// Complete JSON values printed one after another, as snapshot create prints its snapshots.
std::vector<Json> printed_objects(const std::string& out) {
    // Finds each top-level object by counting braces, since Json::parse takes one value at a time.
    // Braces inside strings would be counted too, so the function relies on output without them.
    // An object still open at the end of the text is left out.
    std::vector<Json> values;
    std::size_t depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // The increment runs for each opening brace, but only one met at depth 0 marks a start.
        // For {"a":{}}{"b":1} the depth goes 1, 2, 1, 0, so the first value is characters 0 to 7
        // and the second starts at 8.
        if (out[i] == '{' && depth++ == 0) {
            start = i;
        } else if (out[i] == '}' && --depth == 0) {
            values.push_back(Json::parse(out.substr(start, i - start + 1)));
        }
    }
    return values;
}

class LateFaultTest : public StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(create_repository());
        // Two files can be read and two share the name secret.txt at different depths, so one name
        // in a rule hits two entries.
        write_file(tree() / "a.txt", "alpha");
        write_file(tree() / "secret.txt", "locked away");
        write_file(tree() / "sub" / "secret.txt", "deeper");
        write_file(tree() / "sub" / "b.txt", "beta");
    }
    fs::path tree() const { return dir_ / "tree"; }
    std::string source_name(const fs::path& path) const {
        Json config_json = Json::parse(read_text(config()));
        return fmt::format("{}@{}:{}", config_json["username"].get<std::string>(),
                           config_json["hostname"].get<std::string>(), path.string());
    }
    static std::string read_text(const fs::path& path) {
        std::ifstream in(path);
        // A file that cannot be opened gives an empty string, so a comparison with expected text
        // fails without an exception.
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Searches the whole log, which is enough because each test starts at most one process that
    // hangs.
    bool logged_hang() const {
        auto records = log_records();
        return std::ranges::any_of(records, [](const Json& record) { return record["event"] == "hang"; });
    }
};

TEST_F(LateFaultTest, UnreadableEntriesLeaveTheSnapshotSavedAndFailTheRun) {
    ProcessResult r = kopia_with({{FAULT_VAR, R"({"cmd":"snapshot create","unreadable":"secret.txt"})"}},
                                 {"snapshot", "create", tree().string(), "--json"});
    EXPECT_EQ(r.exit_code, 1);
    // The whole error text is compared: one progress line, then a single message that counts both
    // unreadable files.
    EXPECT_EQ(r.err, fmt::format("Snapshotting {} ...\n", source_name(tree())) +
                         kopia_text("FatalErrorsWhileSnapshotting", {{"count", "2"}, {"source", source_name(tree())}}) +
                         "\n");

    std::vector<Json> printed = printed_objects(r.out);
    ASSERT_EQ(printed.size(), 1u) << r.out;
    ASSERT_EQ(list_snapshots().size(), 1u);
    // The printed snapshot must be the saved one, although the run failed.
    EXPECT_EQ(list_snapshots()[0]["id"], printed[0]["id"]);
    const Json& summary = printed[0]["rootEntry"]["summ"];
    EXPECT_EQ(summary["numFailed"], 2);
    // Counts only what was stored, a.txt and sub/b.txt; the two secret.txt files appear under
    // numFailed instead.
    EXPECT_EQ(summary["files"], 2);
    ASSERT_EQ(summary["errors"].size(), 2u);
    // The path field is relative to the source, while the error text names the full path.
    EXPECT_EQ(summary["errors"][0]["path"], "secret.txt");
    EXPECT_EQ(summary["errors"][0]["error"],
              kopia_text("UnreadableEntry", {{"path", (tree() / "secret.txt").string()}}));
    EXPECT_EQ(summary["errors"][1]["path"], "sub/secret.txt");

    fs::path back = dir_ / "back";
    ASSERT_EQ(kopia({"restore", printed[0]["id"].get<std::string>(), back.string()}).exit_code, 0);
    EXPECT_TRUE(fs::exists(back / "sub" / "b.txt"));
    EXPECT_FALSE(fs::exists(back / "secret.txt"));
}

TEST_F(LateFaultTest, AFailedSourceKeepsTheOthers) {
    write_file(dir_ / "second" / "c.txt", "gamma");
    fs::path missing = dir_ / "missing";
    // The rule names the source folder itself, so that source fails as a whole instead of losing
    // single entries.
    ProcessResult one = kopia_with({{FAULT_VAR, R"({"unreadable":"tree"})"}},
                                   {"snapshot", "create", tree().string(), (dir_ / "second").string(), "--json"});
    EXPECT_EQ(one.exit_code, 1);
    EXPECT_EQ(one.err, fmt::format("Snapshotting {} ...\nSnapshotting {} ...\n", source_name(tree()),
                                   source_name(dir_ / "second")) +
                           kopia_text("UnreadableSource") + "\n");
    std::vector<Json> printed = printed_objects(one.out);
    // Only the second source gives a snapshot; the failed one prints no object at all.
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0]["source"]["path"], (dir_ / "second").string());

    ProcessResult two =
        kopia_with({{FAULT_VAR, R"({"unreadable":"tree"})"}},
                   {"snapshot", "create", tree().string(), missing.string(), (dir_ / "second").string(), "--json"});
    // The count of 3 expected below is two errors for the missing source plus one for the
    // unreadable tree.
    EXPECT_EQ(two.exit_code, 1);
    // A missing source is two of the tool's errors: its preparation and its upload.
    EXPECT_NE(two.err.find(kopia_text("SeveralSourcesFailed", {{"count", "3"}}) + "\n" +
                           kopia_text("UnreadableSource") + "\n"),
              std::string::npos)
        << two.err;
    EXPECT_EQ(printed_objects(two.out).size(), 1u);
    // One snapshot of the second folder from each of the two runs; the tree was saved by neither.
    EXPECT_EQ(list_snapshots().size(), 2u);
}

TEST_F(LateFaultTest, HangAfterSaveWaitsWithEverySnapshotPrinted) {
    StandinProcess process(with_config({"snapshot", "create", tree().string(), "--json", "--tags=run:7"}), [&] {
        Env env = env_;
        env[FAULT_VAR] = R"({"cmd":"snapshot create","hangAfterSave":true})";
        return env;
    }());
    // The log record is the only sign between the two processes that the hang point is reached.
    // Looking earlier could find the snapshot not yet saved.
    ASSERT_TRUE(test_support::eventually([&] { return logged_hang(); }));
    // A separate run lists the snapshot while the first still waits, so the save does not depend
    // on that process ending.
    ASSERT_EQ(list_snapshots().size(), 1u);
    process.send(SIGKILL);
    ProcessResult r = process.finish();
    EXPECT_EQ(r.signal, SIGKILL);
    // SIGKILL leaves no chance to flush buffers, so finding the object here shows that it was
    // written out before the wait.
    std::vector<Json> printed = printed_objects(r.out);
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0]["id"], list_snapshots()[0]["id"]);

    // The run's tag finds what it saved.
    ProcessResult tagged = kopia({"snapshot", "list", "--all", "--json", "--tags=run:7"});
    ASSERT_EQ(tagged.exit_code, 0) << tagged.err;
    Json found = Json::parse(tagged.out);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["id"], printed[0]["id"]);
    // The value of a tag counts as well as its key, and a listing without matches is an empty
    // array, not empty output.
    EXPECT_EQ(Json::parse(kopia({"snapshot", "list", "--all", "--json", "--tags=run:8"}).out), Json::array());
}

TEST_F(LateFaultTest, RestoreFailsAfterWritingPartOfTheTree) {
    // Gives the folder sub three files, so a limit of two lets b.txt and big.bin through and stops
    // at secret.txt.
    write_file(tree() / "sub" / "big.bin", std::string(10000, 'z'));
    Json made = snapshot(tree());
    fs::path back = dir_ / "back";
    ProcessResult r = kopia_with({{FAULT_VAR, R"({"cmd":"restore","failAfterFiles":2})"}},
                                 {"restore", made["id"].get<std::string>(), back.string()});
    EXPECT_EQ(r.exit_code, 1);
    // Folders first, as the tool orders them: sub/b.txt and sub/big.bin, then sub/secret.txt is the one the disk
    // cannot take.
    fs::path cut = back / "sub" / "secret.txt";
    // The leading line break makes sure that the message is the last line and stands on its own.
    EXPECT_TRUE(r.err.ends_with("\n" + kopia_text("DiskFullOnRestore", {{"path", cut.string()}}) + "\n")) << r.err;
    EXPECT_EQ(read_text(back / "sub" / "b.txt"), "beta");
    std::string secret = read_text(tree() / "sub" / "secret.txt");
    // Half of the file, rounded up, is written before the failure: "deeper" has 6 characters, (6 +
    // 1) / 2 is 3, and "dee" remains.
    EXPECT_EQ(read_text(cut), secret.substr(0, (secret.size() + 1) / 2));
    // The top-level file comes after the folder, so the restore never got to it.
    EXPECT_FALSE(fs::exists(back / "a.txt"));
}

TEST_F(LateFaultTest, RestoreHangsAfterSomeFiles) {
    Json made = snapshot(tree());
    fs::path back = dir_ / "back";
    StandinProcess process(with_config({"restore", made["id"].get<std::string>(), back.string()}), [&] {
        Env env = env_;
        env[FAULT_VAR] = R"({"cmd":"restore","hangAfterFiles":1})";
        return env;
    }());
    ASSERT_TRUE(test_support::eventually([&] { return logged_hang(); }));
    // Being first in the folder that is restored first, sub/b.txt is the one file that a limit of
    // 1 lets through.
    EXPECT_EQ(read_text(back / "sub" / "b.txt"), "beta");
    EXPECT_FALSE(fs::exists(back / "a.txt"));
    process.send(SIGKILL);
    EXPECT_EQ(process.finish().signal, SIGKILL);
}

// As the tool's write session: the deletion is told and written before the wait, with the start time the way the
// tool's messages show times.
TEST_F(LateFaultTest, HangAfterDeleteWaitsWithTheManifestGone) {
    Json made = snapshot(tree());
    const std::string id = made["id"].get<std::string>();
    StandinProcess process(with_config({"snapshot", "delete", id, "--delete"}), [&] {
        Env env = env_;
        env[FAULT_VAR] = R"({"cmd":"snapshot delete","hangAfterDelete":true})";
        return env;
    }());
    ASSERT_TRUE(test_support::eventually([&] { return logged_hang(); }));
    // Asked from another run while the deleting one waits, so the deletion is already visible to
    // others.
    EXPECT_TRUE(list_snapshots().empty());
    process.send(SIGKILL);
    ProcessResult r = process.finish();
    EXPECT_EQ(r.signal, SIGKILL);
    // Only the text up to the time is compared, because the message shows the start time in
    // another form than the snapshot's JSON.
    EXPECT_TRUE(r.err.starts_with(fmt::format("Deleting snapshot {} of {} at ", id, source_name(tree())))) << r.err;
    // "2024-05-01 10:00:00 UTC...": local time to the second and the zone, never the RFC 3339 text.
    EXPECT_EQ(r.err.find(made["startTime"].get<std::string>()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(':'), std::string::npos);
    EXPECT_TRUE(r.err.ends_with("...\n")) << r.err;
}

// The tool prints its collection lines, saves the pass, and only in a later task of the run drops what is due: a
// kill after the save finds the pass recorded and nothing dropped yet, and the next run drops it.
TEST_F(LateFaultTest, HangAfterCollectionWaitsWithThePassSavedAndNothingDropped) {
    const std::vector<std::string> full_run{"maintenance", "run", "--full", "--no-progress"};
    Json made = snapshot(tree());
    // Without its snapshot the tree's content is no longer referenced, which gives maintenance
    // something to collect.
    ASSERT_EQ(kopia({"snapshot", "delete", made["id"].get<std::string>(), "--delete"}).exit_code, 0);
    const fs::path blobs = repo() / std::string(layout::BLOB_DIR);
    const std::size_t before = count_files(blobs);
    // A day later the contents are marked, four hours on a second pass sees them: the next pass may drop them.
    for (const char* offset : {"90000", "108000"}) {
        ASSERT_EQ(kopia_with({{std::string(layout::CLOCK_OFFSET_ENV), offset}}, full_run).exit_code, 0) << offset;
    }
    // Neither pass has dropped anything yet, so the later drop must come from a run after these
    // two.
    ASSERT_EQ(count_files(blobs), before);
    const fs::path state = repo() / std::string(layout::MAINTENANCE_FILE);
    StandinProcess process(with_config(full_run), [&] {
        Env env = env_;
        env[FAULT_VAR] = R"({"cmd":"maintenance run","hangAfterCollection":true})";
        env[std::string(layout::CLOCK_OFFSET_ENV)] = "126000";
        return env;
    }());
    ASSERT_TRUE(test_support::eventually([&] { return logged_hang(); }));
    // The pass is already logged as hanging, yet the files must still be there.
    EXPECT_EQ(count_files(blobs), before) << "content was dropped before the pass was saved";
    process.send(SIGKILL);
    ProcessResult r = process.finish();
    EXPECT_EQ(r.signal, SIGKILL);
    std::string too_recent = kopia_text("MaintenanceTooRecent", {{"count", "0"}});
    // Only the text before the first "(" is looked up, so what the message puts in brackets may
    // differ.
    EXPECT_NE(r.err.find(too_recent.substr(0, too_recent.find('('))), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("GC found 0 in-use system-contents ("), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(kopia_text("MaintenanceFinished")), std::string::npos) << r.err;
    // Two finished passes and the killed one, which shows that the third was saved before the
    // wait.
    EXPECT_EQ(Json::parse(read_text(state))["snapshotGC"].size(), 3u);

    // One second past the killed run's clock, so time does not run backwards between the two
    // passes.
    ProcessResult next = kopia_with({{std::string(layout::CLOCK_OFFSET_ENV), "126001"}}, full_run);
    ASSERT_EQ(next.exit_code, 0) << next.err;
    EXPECT_LT(count_files(blobs), before);
}

struct BadLateSetting {
    const char* name;
    const char* setting;
};

void PrintTo(const BadLateSetting& value, std::ostream* out) {
    *out << value.name;
}

class BadLateFaultSetting : public LateFaultTest, public ::testing::WithParamInterface<BadLateSetting> {};

TEST_P(BadLateFaultSetting, RefusesToRun) {
    // Runs a plain listing, which none of the late faults concerns, so the refusal must come from
    // reading the setting and not from reaching the fault.
    ProcessResult r = kopia_with({{FAULT_VAR, GetParam().setting}}, {"snapshot", "list", "--all", "--json"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("invalid HOARDLINE_STANDIN_FAULT"), std::string::npos) << r.err;
}

// The rows use known keys with values that must not be bent into shape: the number 1 is not taken
// as true, the text "2" is not turned into a number, and a count below zero is refused.
INSTANTIATE_TEST_SUITE_P(Settings, BadLateFaultSetting,
                         ::testing::Values(BadLateSetting{"UnreadableEmpty", R"({"unreadable":""})"},
                                           BadLateSetting{"HangAfterSaveNotBoolean", R"({"hangAfterSave":1})"},
                                           BadLateSetting{"FailAfterFilesNegative", R"({"failAfterFiles":-1})"},
                                           BadLateSetting{"HangAfterFilesText", R"({"hangAfterFiles":"2"})"}),
                         [](const ::testing::TestParamInfo<BadLateSetting>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace hoardline::kopia_standin::testing
