#include "standin_fixture.hpp"
#include "support/kopia_standin/layout.hpp"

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

TEST_F(MaintenanceTest, FullRunReclaimsOnlyWhatNoSnapshotReaches) {
    write_file(dir_ / "first" / "shared.txt", "shared by both");
    write_file(dir_ / "first" / "only-first.txt", "gone after maintenance");
    write_file(dir_ / "second" / "shared.txt", "shared by both");
    write_patterned_file(dir_ / "second" / "big.bin", 2 * 1024 * 1024);
    Json first = snapshot(dir_ / "first");
    Json second = snapshot(dir_ / "second");
    std::size_t before = count_files(repo() / std::string(layout::BLOB_DIR));

    ProcessResult kept = kopia(FULL_RUN);
    ASSERT_EQ(kept.exit_code, 0) << kept.err;
    EXPECT_EQ(count_files(repo() / std::string(layout::BLOB_DIR)), before);

    ASSERT_EQ(kopia({"snapshot", "delete", first["id"].get<std::string>(), "--delete"}).exit_code, 0);
    ProcessResult reclaimed = kopia(FULL_RUN);
    ASSERT_EQ(reclaimed.exit_code, 0) << reclaimed.err;
    // The first tree's own file and its listing go; the shared file stays.
    EXPECT_EQ(count_files(repo() / std::string(layout::BLOB_DIR)), before - 2);
    EXPECT_NE(reclaimed.err.find("Deleted 2 unreferenced objects"), std::string::npos) << reclaimed.err;

    ProcessResult restored = kopia({"restore", second["id"].get<std::string>(), (dir_ / "back").string()});
    ASSERT_EQ(restored.exit_code, 0) << restored.err;
    expect_same_tree(dir_ / "second", dir_ / "back");
}

TEST_F(MaintenanceTest, LeftoversOfInterruptedRunsAreCleared) {
    write_file(repo() / std::string(layout::TEMP_DIR) / ".tmp-interrupted", "half a file");
    ProcessResult r = kopia(FULL_RUN);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::is_empty(repo() / std::string(layout::TEMP_DIR)));
}

} // namespace
} // namespace hoardline::kopia_standin::testing
