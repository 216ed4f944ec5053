/*
 * Tests the cleanup of the folders in which sessions keep Kopia's connection file and cache. Each
 * session has a folder inside its repository's folder, and a hold marks it as in use. One function
 * sweeps the whole data folder, the other a single repository's folder, and both must pass over
 * held sessions. The connection file carries storage keys, so leftovers have to go, while whatever
 * else lies there must stay.
 */
#include "kopia/kopia_command.hpp"
#include "kopia/session_files.hpp"
#include "support/testing/file_bytes.hpp"
#include "support/testing/temp_folder.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace hoardline {
namespace {

namespace fs = std::filesystem;
using test_support::write_bytes;

// The bucket and prefix are the same for all callers, while the mode varies: a backup and a
// restore session of one bucket have different folders, which the removal test relies on.
RepoSession bucket_session(std::string mode, std::string access_key) {
    RepoSession session;
    session.mode = std::move(mode);
    session.bucket = "office";
    session.prefix = "pc1/";
    session.endpoint = "http://127.0.0.1:9000";
    session.access_key_id = std::move(access_key);
    session.secret_access_key = "the secret";
    return session;
}

// A session's folder as Kopia leaves it: its connection file with the storage keys, and a cache.
void fill_session(const fs::path& dir) {
    // Both a file and a nested folder are written, so a removal that handles only empty or flat
    // folders would not pass.
    write_bytes(dir / KOPIA_CONFIG_FILE_NAME, R"({"storage":{"config":{"secretAccessKey":"the secret"}}})");
    write_bytes(dir / KOPIA_CACHE_DIR_NAME / "contents" / "p0" / "blob", "cached");
}

// What is planted under the entry's name; Link is a symbolic link to a folder outside the data
// folder.
enum class Kind { Folder, File, Link };

struct SweepCase {
    std::string name;
    // The entry planted in a repository's folder; empty for the name kopia_session_dir gives.
    std::string entry;
    // The next three fields decide what is planted, whether a hold is taken before the sweep, and
    // whether the entry and its repository's folder are expected to be there afterwards.
    Kind kind;
    bool held;
    bool remains;
};

class SessionFileSweep : public ::testing::TestWithParam<SweepCase> {
protected:
    // Must stay declared before data_, which is built from its path: members are initialised in
    // the order of their declaration.
    test_support::TempFolder temp_;
    const fs::path data_ = temp_.path() / "data";
    KopiaSessionFolders folders_;
};

// Only folders named as the program names its sessions' folders go, and only when nothing holds them; the
// repository's folder goes with its last one.
TEST_P(SessionFileSweep, RemovesOnlyUnheldSessionFolders) {
    const SweepCase& c = GetParam();
    const RepoSession session = bucket_session("backup", "AKID");
    const fs::path repository = kopia_repository_dir(data_, session);
    const fs::path entry = c.entry.empty() ? kopia_session_dir(data_, session) : repository / c.entry;
    // Filled like a session, so a sweep that followed the link would find something to delete, and
    // the loss would show.
    const fs::path outside = temp_.path() / "user folder";
    fill_session(outside);
    switch (c.kind) {
    case Kind::Folder:
        fill_session(entry);
        break;
    case Kind::File:
        write_bytes(entry, "not a folder");
        break;
    case Kind::Link:
        // Creating a link does not create its parent folders, so the repository's folder has to be
        // made first.
        fs::create_directories(repository);
        fs::create_directory_symlink(outside, entry);
        break;
    }
    // Declared outside the condition so that a hold taken there lasts through the sweep and the
    // checks.
    KopiaSessionHold hold;
    if (c.held) {
        hold = hold_session_files(folders_, entry);
    }

    sweep_unheld_session_files(folders_, data_);

    // Looks at the entry itself without following a link, so a link whose target had been deleted
    // would still count as present.
    EXPECT_EQ(fs::exists(fs::symlink_status(entry)), c.remains);
    // The planted entry is the only one in the repository's folder, so the two stay or go
    // together.
    EXPECT_EQ(fs::exists(repository), c.remains) << "the repository's folder";
    EXPECT_TRUE(fs::exists(outside / KOPIA_CONFIG_FILE_NAME)) << "a folder a link points to";
    EXPECT_TRUE(fs::exists(kopia_repositories_dir(data_)));
}

// A name that qualifies is "session-" and 20 lower-case hexadecimal digits. One case has capitals,
// one has 19 digits, and two have a fitting name on something that is not a real folder: each of
// these stays although nothing holds it.
INSTANTIATE_TEST_SUITE_P(
    Entries, SessionFileSweep,
    ::testing::Values(SweepCase{"LeftoverSession", "", Kind::Folder, false, false},
                      SweepCase{"HeldSession", "", Kind::Folder, true, true},
                      SweepCase{"UpperCaseDigits", "session-0123456789ABCDEF0123", Kind::Folder, false, true},
                      SweepCase{"TooFewDigits", "session-0123456789abcdef012", Kind::Folder, false, true},
                      SweepCase{"OtherFolder", "cache", Kind::Folder, false, true},
                      SweepCase{"FileOfASessionsName", "session-0123456789abcdef0123", Kind::File, false, true},
                      SweepCase{"LinkOfASessionsName", "session-0123456789abcdef0123", Kind::Link, false, true}),
    [](const auto& info) { return info.param.name; });

// A vault's removal clears its own repository's unheld sessions and leaves the rest to their holders.
TEST(SessionFileRemoval, OneRepositorysUnheldSessionsGoAndTheHeldOneKeepsItsFolder) {
    test_support::TempFolder temp;
    const fs::path data = temp.path() / "data";
    KopiaSessionFolders folders;
    const RepoSession backup = bucket_session("backup", "AKID");
    const RepoSession restore = bucket_session("restore", "AKID");
    RepoSession other = bucket_session("backup", "AKID");
    // Another bucket gives another repository folder, outside the one that is cleared below.
    other.bucket = "elsewhere";
    for (const RepoSession& session : {backup, restore, other}) {
        fill_session(kopia_session_dir(data, session));
    }
    // Kept in a named variable to the end of the test; a hold dropped at once would leave the
    // restore session open to removal.
    const KopiaSessionHold running = hold_session_files(folders, kopia_session_dir(data, restore));

    // Takes the repository's folder, not the data folder as the sweep does, which is why the other
    // bucket's session stays although nothing holds it.
    remove_unheld_session_files(folders, kopia_repository_dir(data, backup));

    EXPECT_FALSE(fs::exists(kopia_session_dir(data, backup)));
    EXPECT_TRUE(fs::exists(kopia_session_dir(data, restore) / KOPIA_CONFIG_FILE_NAME)) << "held by running work";
    EXPECT_TRUE(fs::exists(kopia_session_dir(data, other))) << "another repository's";
}

} // namespace
} // namespace hoardline
