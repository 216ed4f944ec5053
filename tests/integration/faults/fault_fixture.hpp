#pragma once

#include "backup/snapshot_backup.hpp"
#include "support/testing/eventually.hpp"
#include "support/testing/flow_fixture.hpp"
#include "support/testing/standin_log.hpp"

#include <csignal>
#include <filesystem>
#include <optional>
#include <sqlite3.h>
#include <string>
#include <sys/types.h>

namespace hoardline::faults_test {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

// SQLite's own check of a store file: "ok" when it reads whole.
inline std::string store_integrity(const fs::path& file) {
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return result;
}

// The checks every fault ends with: the catalogue and the repository agree, no restore is left half done,
// the store reads whole.
class FaultTest : public flows_test::FlowTest {
protected:
    // The pid of the Kopia run (arguments holding `word`) that stopped to wait after doing its work.
    std::optional<pid_t> hung_kopia(std::string_view word) const {
        std::optional<pid_t> pid;
        test_support::eventually([&] {
            for (const auto& record : test_support::invocation_log_records(temp_.path() / "kopia.log")) {
                auto args = record["args"].get<std::vector<std::string>>();
                if (record["event"] == "hang" && std::find(args.begin(), args.end(), word) != args.end()) {
                    pid = record["pid"].get<pid_t>();
                    return true;
                }
            }
            return false;
        });
        return pid;
    }

    // Kills the Kopia run that hangs after its work, as the system's OOM killer or a user's kill -9 would.
    void kill_hung_kopia(std::string_view word) {
        auto pid = hung_kopia(word);
        ASSERT_TRUE(pid) << "no Kopia " << word << " run reached its hang";
        ASSERT_EQ(::kill(*pid, SIGKILL), 0);
    }

    void expect_catalogue_matches_repository() const {
        EXPECT_EQ(catalogue_snapshots(), repository_snapshots())
            << "a catalogue entry without its snapshot, or a snapshot without its entry";
    }

    // Nothing but what a finished restore made: no temporary folder of ours in the destination.
    static void expect_no_restore_leftovers(const fs::path& destination) {
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(destination, error)) {
            EXPECT_FALSE(entry.path().filename().string().starts_with(".hoardline-restore-")) << entry.path();
        }
    }

    void expect_store_intact() const {
        EXPECT_EQ(store_integrity(temp_.path() / "Hoardline" / DATABASE_FILE_NAME), "ok");
    }

    // A first backup of the source folder, and an empty folder to restore into.
    void back_up_first() {
        source_ = source_folder();
        auto id = run_quick_backup(app_, {source_.string()}, "manual", "/");
        ASSERT_TRUE(id) << id.error().full_text();
        first_ = *id;
        destination_ = temp_.path() / "restore-here";
        fs::create_directories(destination_);
    }

    static std::string bytes_of(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path source_;
    std::string first_;
    fs::path destination_;
};

} // namespace hoardline::faults_test
