#include "standin_fixture.hpp"
#include "support/kopia_standin/layout.hpp"
#include "support/testing/kopia_texts.hpp"

#include <fstream>

namespace hoardline::kopia_standin::testing {
namespace {

const std::vector<std::string> FULL_RUN{"maintenance", "run", "--full", "--no-progress"};

class MaintenanceTest : public StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(create_repository());
    }
    Json read_config() const { return Json::parse(std::ifstream(config())); }
    void write_config(const Json& value) const { write_file(config(), value.dump(2), 0600); }
};

TEST_F(MaintenanceTest, AnotherDesignatedUserRefusesUntilOwnershipMoves) {
    Json original = read_config();
    std::string creator = original["username"].get<std::string>() + "@" + original["hostname"].get<std::string>();
    ProcessResult own = kopia(FULL_RUN);
    ASSERT_EQ(own.exit_code, 0) << own.err;

    // This machine's connection now names another user, as after a move to a new computer.
    Json moved = original;
    moved["username"] = "newcomer";
    write_config(moved);
    ProcessResult refused = kopia(FULL_RUN);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find("designated user: " + creator), std::string::npos) << refused.err;

    std::string newcomer = "newcomer@" + original["hostname"].get<std::string>();
    ProcessResult handed = kopia({"maintenance", "set", "--owner=" + newcomer, "--no-progress"});
    ASSERT_EQ(handed.exit_code, 0) << handed.err;
    ProcessResult after = kopia(FULL_RUN);
    EXPECT_EQ(after.exit_code, 0) << after.err;

    write_config(original);
    ProcessResult old_owner = kopia(FULL_RUN);
    EXPECT_EQ(old_owner.exit_code, 1);
    EXPECT_NE(old_owner.err.find("designated user: " + newcomer), std::string::npos) << old_owner.err;
}

// With the tool's full safety nothing goes at once: content unused for a day is marked, and dropped only after
// two later collection passes more than four hours apart; content a snapshot reaches again is kept.
TEST_F(MaintenanceTest, FullRunReclaimsOnlyWhatNoSnapshotReachesAndOnlyLater) {
    write_file(dir_ / "first" / "shared.txt", "shared by both");
    write_file(dir_ / "first" / "only-first.txt", "gone after maintenance");
    write_file(dir_ / "second" / "shared.txt", "shared by both");
    write_patterned_file(dir_ / "second" / "big.bin", 2 * layout::OBJECT_CHUNK_SIZE + 5);
    Json first = snapshot(dir_ / "first");
    Json second = snapshot(dir_ / "second");
    fs::path blobs = repo() / std::string(layout::BLOB_DIR);
    std::size_t before = count_files(blobs);

    ASSERT_EQ(kopia({"snapshot", "delete", first["id"].get<std::string>(), "--delete"}).exit_code, 0);
    ProcessResult now = kopia(FULL_RUN);
    ASSERT_EQ(now.exit_code, 0) << now.err;
    std::string too_recent = test_support::kopia_text("MaintenanceTooRecent", {{"count", "2"}});
    EXPECT_NE(now.err.find(too_recent.substr(0, too_recent.find('('))), std::string::npos) << now.err;
    EXPECT_NE(now.err.find(test_support::kopia_text("MaintenanceFinished")), std::string::npos) << now.err;
    EXPECT_EQ(count_files(blobs), before);

    // A day later the pass marks them; four hours after that nothing is dropped yet, another pass later it is.
    for (const char* offset : {"90000", "108000"}) {
        ProcessResult later = kopia_with({{std::string(layout::CLOCK_OFFSET_ENV), offset}}, FULL_RUN);
        ASSERT_EQ(later.exit_code, 0) << later.err;
        EXPECT_EQ(count_files(blobs), before) << offset;
    }
    ProcessResult reclaimed = kopia_with({{std::string(layout::CLOCK_OFFSET_ENV), "126000"}}, FULL_RUN);
    ASSERT_EQ(reclaimed.exit_code, 0) << reclaimed.err;
    // The first tree's own file and its listing go; the shared file and the chunked one stay.
    EXPECT_EQ(count_files(blobs), before - 2);

    ProcessResult restored = kopia({"restore", second["id"].get<std::string>(), (dir_ / "back").string()});
    ASSERT_EQ(restored.exit_code, 0) << restored.err;
    expect_same_tree(dir_ / "second", dir_ / "back");
}

TEST_F(MaintenanceTest, ContentInUseAgainIsNotDropped) {
    write_file(dir_ / "src" / "f.txt", "comes back");
    Json made = snapshot(dir_ / "src");
    ASSERT_EQ(kopia({"snapshot", "delete", made["id"].get<std::string>(), "--delete"}).exit_code, 0);
    fs::path blobs = repo() / std::string(layout::BLOB_DIR);
    std::size_t before = count_files(blobs);
    ASSERT_EQ(kopia_with({{std::string(layout::CLOCK_OFFSET_ENV), "90000"}}, FULL_RUN).exit_code, 0);
    snapshot(dir_ / "src"); // the same content, referenced again
    for (const char* offset : {"108000", "126000", "144000"}) {
        ASSERT_EQ(kopia_with({{std::string(layout::CLOCK_OFFSET_ENV), offset}}, FULL_RUN).exit_code, 0);
    }
    EXPECT_EQ(count_files(blobs), before);
}

TEST_F(MaintenanceTest, LeftoversOfInterruptedRunsAreCleared) {
    write_file(repo() / std::string(layout::TEMP_DIR) / ".tmp-interrupted", "half a file");
    ProcessResult r = kopia(FULL_RUN);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::is_empty(repo() / std::string(layout::TEMP_DIR)));
}

} // namespace
} // namespace hoardline::kopia_standin::testing
