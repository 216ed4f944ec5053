/*
 * Checks restore_task from start to cancel and failure, along with the two functions that build
 * its arguments and choose its target path. The fixture holds one stop source whose token goes
 * into each restore it starts, so a test cancels by requesting a stop before the call or while a
 * worker thread is inside it. Cancels are told apart from failures by the error kind as well as by
 * the text.
 */
#include "kopia/kopia_errors.hpp"
#include "kopia/restore_task.hpp"
#include "support/testing/kopia_texts.hpp"
#include "support/testing/standin_fixture.hpp"

#include <stop_token>
#include <thread>

namespace hoardline {
namespace {

using test_support::STANDIN_PASSWORD;

// The text for a restore whose process was running; one stopped before its start answers with just
// the first two words.
constexpr std::string_view KILLED = "Restore cancelled (process status: signal: 9 (SIGKILL))";

class RestoreTask : public test_support::StandinFixture {
protected:
    Status restore(const std::optional<nlohmann::json>& fault = std::nullopt,
                   std::string_view password = STANDIN_PASSWORD) {
        return restore_task(host(fault), "k0ffee", (temp_.path() / "out").string(), password, target_,
                            KopiaRunControl{stop_.get_token(), {}});
    }

    // Stays stopped once a stop is requested. GoogleTest builds a new fixture for each test, so
    // this does not carry over.
    std::stop_source stop_;
};

TEST_F(RestoreTask, TheRestoresStopKillsTheRunningChildAndAnswersTheCancelText) {
    // Since the child ignores SIGTERM, the restore can end only if the stop goes as far as
    // SIGKILL.
    nlohmann::json hang{{"cmd", "restore"}, {"hang", true}, {"ignoreSigterm", true}, {"stderr", "ready\n"}};
    std::optional<Status> result;
    std::thread worker([&] { result = restore(hang); });
    // Without this wait the stop could come before the process exists, which gives the shorter
    // cancel text and no log record.
    wait_for_starts(1);
    stop_.request_stop();
    worker.join();
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error().message(), KILLED);
    EXPECT_EQ(result->error().kind(), ErrorKind::RestoreCancelled);
    auto records = log_records();
    ASSERT_EQ(records.size(), 1u) << "a killed run logs its start and no end";
    // The raw log holds the whole command line, with the connection file in front of the command.
    EXPECT_EQ(records[0]["args"],
              (nlohmann::json{"--config-file", config_file().string(), "restore", "--mode=local", "--progress",
                              "--progress-update-interval=1s", "--", "k0ffee", (temp_.path() / "out").string()}));
}

TEST_F(RestoreTask, AStoppedRestoreStartsNoKopia) {
    stop_.request_stop();
    // The hang makes a mistake visible: a process started in spite of the stop would leave a start
    // in the log.
    auto result = restore(nlohmann::json{{"cmd", "restore"}, {"hang", true}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Restore cancelled");
    EXPECT_EQ(result.error().kind(), ErrorKind::RestoreCancelled);
    EXPECT_TRUE(log_records().empty());
}

TEST_F(RestoreTask, FailuresReadAsRestoreFailures) {
    // Kopia wrote nothing, so the message ends right after the label and its space.
    auto silent = restore(nlohmann::json{{"cmd", "restore"}, {"exit", 3}});
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().message(), "Kopia restore failed: ");

    auto unknown = restore();
    ASSERT_FALSE(unknown) << "nothing is connected yet";
    EXPECT_EQ(unknown.error().message(), "Kopia restore failed: " + test_support::kopia_text("NotConnected"));

    // Words about failed decryption lead to the key mismatch, which replaces the usual label and
    // Kopia's text.
    auto wrong_key = restore(nlohmann::json{{"cmd", "restore"}, {"exit", 1}, {"stderr", "unable to decrypt content"}});
    ASSERT_FALSE(wrong_key);
    EXPECT_EQ(wrong_key.error().message(), REPOSITORY_KEY_MISMATCH);
}

TEST_F(RestoreTask, AMissingExecutableNamesItsPath) {
    auto h = host();
    // Points at a file that does not exist, so the failure comes from starting the process and not
    // from Kopia.
    h.kopia_bin_variable = (temp_.path() / "no-kopia").string();
    auto result = restore_task(h, "k1", "/tmp/x", STANDIN_PASSWORD, target_, KopiaRunControl{});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Failed to execute kopia at " + (temp_.path() / "no-kopia").string());
}

// Told nothing, Kopia writes an archive to a target named like one; the program always wants files and folders.
TEST(RestoreArgs, TheModeIsAlwaysLocal) {
    // The id begins with a dash on purpose: behind "--" it is read as a plain argument and not as
    // an option.
    EXPECT_EQ(restore_args("-5f", "/home/ann/photos.zip"),
              (std::vector<std::string>{"restore", "--mode=local", "--progress", "--progress-update-interval=1s", "--",
                                        "-5f", "/home/ann/photos.zip"}));
}

// Sets just the two fields the path choice is tested with; the rest keep their defaults.
KopiaSnapshot restored_snapshot(std::string source, std::optional<std::string> root) {
    KopiaSnapshot snapshot;
    snapshot.source_path = std::move(source);
    snapshot.root_object_id = std::move(root);
    return snapshot;
}

// Kopia writes a file snapshot at its target itself: into a folder, it must be told the file's own path.
TEST(RestoreItemPath, AFileGoesInsideTheFolderUnderItsNameAFolderIntoIt) {
    const std::filesystem::path folder = "/restore/here";
    // The root id decides: a "k" at its start, or right after a leading "I", means a folder, so
    // "Ik0123abcd" restores into the target itself while "I0123abcd" gets its file name appended.
    // Without an id the target is used as it is.
    EXPECT_EQ(restore_item_path(folder, restored_snapshot("/home/ann/report.pdf", "0123abcd")), folder / "report.pdf");
    EXPECT_EQ(restore_item_path(folder, restored_snapshot("/home/ann/big.iso", "I0123abcd")), folder / "big.iso");
    // A Windows source must be split at its backslashes too, which std::filesystem does not do on
    // POSIX systems.
    EXPECT_EQ(restore_item_path(folder, restored_snapshot("C:\\Users\\ann\\notes.txt", "Z0123")), folder / "notes.txt");
    EXPECT_EQ(restore_item_path(folder, restored_snapshot("/home/ann/Docs", "k0123abcd")), folder);
    EXPECT_EQ(restore_item_path(folder, restored_snapshot("/home/ann/Docs", "Ik0123abcd")), folder);
    EXPECT_EQ(restore_item_path(folder, restored_snapshot("/home/ann/Docs", std::nullopt)), folder);
}

} // namespace
} // namespace hoardline
