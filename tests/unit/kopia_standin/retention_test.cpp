/*
 * Checks which snapshots remain after the retention policy has been applied and in what order they
 * are listed. The fixture creates a repository with two source folders; tests set a global policy,
 * take snapshots through the command and read the surviving ids back from the listing. The policy
 * has to be set before the snapshots it should affect. The ordering test instead writes snapshot
 * files straight into the repository, to control their times.
 */
#include "standin_fixture.hpp"
#include "support/kopia_standin/layout.hpp"
#include "support/testing/kopia_texts.hpp"

#include <algorithm>
#include <regex>

namespace hoardline::kopia_standin::testing {
namespace {

class RetentionTest : public StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(create_repository());
        write_file(dir_ / "docs" / "a.txt", "a");
        write_file(dir_ / "photos" / "b.jpg", "b");
    }
    // An empty list sends no keep options. The assertion returns from this helper only, so after a
    // failure the calling test still runs on, marked as failed.
    void set_policy(const std::vector<std::string>& keeps) const {
        std::vector<std::string> args{"policy", "set", "--global"};
        args.insert(args.end(), keeps.begin(), keeps.end());
        ProcessResult r = kopia(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    // Keeps the order of the listing, so comparing the result with a vector checks the order as
    // well as the content.
    std::vector<std::string> ids_of(const fs::path& source) const {
        std::vector<std::string> ids;
        for (const Json& listed : list_snapshots()) {
            if (listed["source"]["path"] == source.string()) {
                ids.push_back(listed["id"]);
            }
        }
        return ids;
    }
};

const std::vector<std::string> KEEP_TWO{"--keep-latest=2", "--keep-hourly=0",  "--keep-daily=0",
                                        "--keep-weekly=0", "--keep-monthly=0", "--keep-annual=0"};

// The tool applies the policy at every snapshot it saves, per source: a keep-latest count deletes the source's
// older snapshots then and there.
TEST_F(RetentionTest, KeepLatestDeletesTheSourcesOldestSnapshotsAtCreate) {
    // Taken first, so it is the oldest snapshot of all. Were the count of two applied across
    // sources, this one would be deleted.
    Json photo = snapshot(dir_ / "photos");
    set_policy(KEEP_TWO);
    std::vector<std::string> made;
    made.reserve(3);
    for (int i = 0; i < 3; ++i) {
        made.push_back(snapshot(dir_ / "docs")["id"]);
    }
    // The third docs snapshot exceeds the count of two, so made[0] goes and the later two stay,
    // oldest first.
    EXPECT_EQ(ids_of(dir_ / "docs"), (std::vector<std::string>{made[1], made[2]}));
    EXPECT_EQ(ids_of(dir_ / "photos"), (std::vector<std::string>{photo["id"]}));
}

struct PolicyCase {
    const char* name;
    std::vector<std::string> keeps;
};

void PrintTo(const PolicyCase& c, std::ostream* out) {
    *out << c.name;
}

class KeepingPolicy : public RetentionTest, public ::testing::WithParamInterface<PolicyCase> {};

// Four snapshots stay below the default keepLatest of 10 and far below 2147483647. With every
// count at zero, the expected result is that all are kept, not that all are deleted.
TEST_P(KeepingPolicy, KeepsEverySnapshot) {
    set_policy(GetParam().keeps);
    for (int i = 0; i < 4; ++i) {
        snapshot(dir_ / "docs");
    }
    EXPECT_EQ(ids_of(dir_ / "docs").size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Policies, KeepingPolicy,
                         ::testing::Values(PolicyCase{"ToolDefaults", {}},
                                           PolicyCase{"LargestKeepLatest",
                                                      {"--keep-latest=2147483647", "--keep-hourly=0", "--keep-daily=0",
                                                       "--keep-weekly=0", "--keep-monthly=0", "--keep-annual=0"}},
                                           PolicyCase{"AllZero",
                                                      {"--keep-latest=0", "--keep-hourly=0", "--keep-daily=0",
                                                       "--keep-weekly=0", "--keep-monthly=0", "--keep-annual=0"}}),
                         [](const ::testing::TestParamInfo<PolicyCase>& info) { return std::string(info.param.name); });

// Times are written with their nanoseconds' trailing zeros dropped, so the listing orders by the time itself.
TEST_F(RetentionTest, ListingOrdersByTimeNotByText) {
    Json made = snapshot(dir_ / "docs");
    // A fraction must end in a digit from 1 to 9: ".12Z" matches, ".120Z" does not, and a whole
    // second has no fraction at all.
    std::regex kopia_time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d*[1-9])?Z)");
    EXPECT_TRUE(std::regex_match(made["startTime"].get<std::string>(), kopia_time)) << made["startTime"];

    std::vector<std::string> ascending = test_support::kopia_times_ascending();
    std::vector<std::string> shuffled = ascending;
    // As text, "05.5Z" sorts before "05Z" because '.' precedes 'Z', though it is the later time.
    // Reversing the list also makes the ids below run against the times, so ordering by id or file
    // name would fail.
    std::ranges::reverse(shuffled);
    fs::path snapshots = repo() / std::string(layout::SNAPSHOT_DIR);
    // Removes the real snapshot, which serves only as a template, so that the listing holds just
    // the copies.
    fs::remove(snapshots / (made["id"].get<std::string>() + ".json"));
    for (std::size_t i = 0; i < shuffled.size(); ++i) {
        Json copy = made;
        // Gives 32 characters while the index has one digit, and the file name below repeats the
        // id.
        copy["id"] = std::string(31, '0') + std::to_string(i);
        copy["startTime"] = shuffled[i];
        copy["endTime"] = shuffled[i];
        write_file(snapshots / (copy["id"].get<std::string>() + ".json"), copy.dump());
    }
    std::vector<std::string> listed;
    for (const Json& snapshot : list_snapshots()) {
        listed.push_back(snapshot["startTime"]);
    }
    EXPECT_EQ(listed, ascending);
}

} // namespace
} // namespace hoardline::kopia_standin::testing
