/*
 * Covers the file-system side of a restore: choosing the target and temporary paths, moving the
 * finished folder into place, and removing temporary folders. The path tests compare names, while
 * the others build small trees in a scratch folder and inspect what is left. Two rules run through
 * them: whatever already stands at the target is kept, and removal touches nothing but a restore's
 * own folders directly inside the destination. The last group repeats the clean-up as an
 * unprivileged user in a child process, because root is not held back by folder permissions.
 */
#include "db/open_database.hpp"
#include "restore/restore_target.hpp"
#include "support/testing/file_bytes.hpp"
#include "support/testing/signed_out_state.hpp"
#include "support/testing/temp_folder.hpp"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hoardline {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;

// Creates missing parent folders first. The stream is a temporary, so it is flushed and closed by
// the end of the statement and the file can be read at once.
void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

struct NameCase {
    const char* name;
    std::string filename;
    std::string item;
};

class RestoredItemName : public ::testing::TestWithParam<NameCase> {};

TEST_P(RestoredItemName, LastComponentOrDefault) {
    // The test does not create /restore, so the results are judged purely as paths.
    auto paths = restore_target("/restore", GetParam().filename);
    ASSERT_TRUE(paths) << paths.error().message();
    EXPECT_EQ(paths->item_name, GetParam().item);
    EXPECT_EQ(paths->target, fs::path("/restore") / GetParam().item);
    // The temporary folder is a sibling of the target, which lets the final step be a rename
    // within one folder instead of a copy.
    EXPECT_EQ(paths->temporary.parent_path(), fs::path("/restore"));
    EXPECT_TRUE(paths->temporary.filename().string().starts_with(".hoardline-restore-"));
    // The prefix has 19 characters and 36 more follow, 55 in all.
    EXPECT_EQ(paths->temporary.filename().string().size(), std::string(".hoardline-restore-").size() + 36);
}

INSTANTIATE_TEST_SUITE_P(Names, RestoredItemName,
                         ::testing::Values(NameCase{"WindowsFolder", "C:\\Users\\me\\Documents", "Documents"},
                                           NameCase{"PosixFolder", "/home/me/Pictures/", "Pictures"},
                                           NameCase{"Empty", "", "restored-backup"},
                                           NameCase{"DriveRoot", "D:\\", "restored-backup"},
                                           NameCase{"InvalidUtf8Replaced", "/a/b\xff", "b\xEF\xBF\xBD"}),
                         [](const auto& info) { return std::string(info.param.name); });

class RestoreFinalize : public ::testing::Test {
protected:
    // Builds the state just before the final move: the temporary folder is filled and the target,
    // "Docs", does not exist yet. EXPECT is used because ASSERT cannot return from a function that
    // has a result.
    RestoreTarget prepared() {
        auto paths = restore_target(temp_.path(), "/src/Docs");
        EXPECT_TRUE(paths);
        write_file(paths->temporary / "a.txt", "alpha");
        write_file(paths->temporary / "sub" / "b.txt", "beta");
        return *paths;
    }

    TempFolder temp_;
};

TEST_F(RestoreFinalize, MovesTheTemporaryFolderIntoPlace) {
    auto paths = prepared();
    ASSERT_TRUE(finalize_restore(temp_.path(), paths));
    EXPECT_TRUE(fs::exists(paths.target / "sub" / "b.txt"));
    EXPECT_FALSE(fs::exists(paths.temporary));
}

TEST_F(RestoreFinalize, NeverReplacesATargetThatAppearedMeanwhile) {
    auto paths = prepared();
    // The target appears after the paths were chosen, so an earlier check cannot have seen it and
    // the move itself must refuse.
    fs::create_directory(paths.target);
    write_file(paths.target / "mine.txt", "keep me");

    auto done = finalize_restore(temp_.path(), paths);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().message().starts_with("Failed to finalize restore: ")) << done.error().message();
    EXPECT_TRUE(fs::exists(paths.target / "mine.txt"));
    // Nothing may be merged into the existing folder, and the temporary folder goes even though
    // the move failed.
    EXPECT_FALSE(fs::exists(paths.target / "a.txt"));
    EXPECT_FALSE(fs::exists(paths.temporary));
}

TEST_F(RestoreFinalize, RemovalDoesNotFollowSymbolicLinks) {
    auto paths = prepared();
    fs::path outside = temp_.path() / "outside";
    write_file(outside / "precious.txt", "do not touch");
    // One link to a folder and, a level deeper, one to a file: removal must delete the links
    // themselves and leave what they point to.
    fs::create_directory_symlink(outside, paths.temporary / "link-to-outside");
    fs::create_symlink(outside / "precious.txt", paths.temporary / "sub" / "file-link");

    remove_restore_temporary(temp_.path(), paths.temporary);
    EXPECT_FALSE(fs::exists(paths.temporary));
    EXPECT_TRUE(fs::exists(outside / "precious.txt"));
}

TEST_F(RestoreFinalize, RemovesOnlyItsOwnTemporaryFolders) {
    // A direct child of the destination, but without the prefix in its name.
    fs::path other = temp_.path() / "Documents";
    write_file(other / "x.txt", "x");
    remove_restore_temporary(temp_.path(), other);
    EXPECT_TRUE(fs::exists(other / "x.txt"));

    // The name fits, but the folder lies one level too deep: it must be a direct child of the
    // destination given.
    fs::path nested = temp_.path() / "deeper" / ".hoardline-restore-abc";
    write_file(nested / "y.txt", "y");
    remove_restore_temporary(temp_.path(), nested);
    EXPECT_TRUE(fs::exists(nested / "y.txt"));
}

// A restore from a customer-owned vault writes into a visible "Hoardline-Restore-…" folder; the prefix alone is no
// name of ours.
TEST_F(RestoreFinalize, RemovesAVaultRestoreFolderButNotTheBarePrefix) {
    fs::path vault_restore = temp_.path() / "Hoardline-Restore-20260601-080000-0a1b2c3d";
    write_file(vault_restore / "sub" / "z.txt", "z");
    remove_restore_temporary(temp_.path(), vault_restore);
    EXPECT_FALSE(fs::exists(vault_restore));

    // Nothing follows the prefix, so the folder is kept even though it is a direct child.
    fs::path bare = temp_.path() / "Hoardline-Restore-";
    write_file(bare / "w.txt", "w");
    remove_restore_temporary(temp_.path(), bare);
    EXPECT_TRUE(fs::exists(bare / "w.txt"));
}

// NFS and FUSE mounts answer RENAME_NOREPLACE with EINVAL.
int refused_rename(const char*, const char*) {
    // Reports failure as the system call does, with -1 as the result and the reason in errno.
    errno = EINVAL;
    return -1;
}

// What stands at the target when the move begins. The empty folder has a case of its own because a
// plain POSIX rename would silently replace it.
enum class AtTarget { Nothing, EmptyFolder, FolderWithContent, File };

struct RefusedCase {
    const char* name;
    AtTarget there;
    // GoogleTest finds this by argument lookup and prints the case by name; otherwise it would
    // dump the raw bytes of the struct.
    friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

// Takes prepared() and the scratch folder from RestoreFinalize. The parameter comes from
// WithParamInterface, since TestWithParam would bring in a second Test base class.
class RenameRefused : public RestoreFinalize, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RenameRefused, TheMoveStillNeverReplacesWhatIsThere) {
    auto paths = prepared();
    switch (GetParam().there) {
    case AtTarget::Nothing:
        break;
    case AtTarget::EmptyFolder:
        fs::create_directory(paths.target);
        break;
    case AtTarget::FolderWithContent:
        write_file(paths.target / "mine.txt", "keep me");
        break;
    case AtTarget::File:
        write_file(paths.target, "keep me");
        break;
    }
    // The third argument replaces the rename call, so the move has to succeed or refuse by its
    // fallback.
    auto done = finalize_restore(temp_.path(), paths, refused_rename);
    // Holds for every case: the folder was either moved or cleaned up.
    EXPECT_FALSE(fs::exists(paths.temporary));
    if (GetParam().there == AtTarget::Nothing) {
        ASSERT_TRUE(done) << done.error().message();
        EXPECT_EQ(test_support::read_bytes(paths.target / "sub" / "b.txt"), "beta");
        return;
    }
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().message().starts_with("Failed to finalize restore: ")) << done.error().message();
    // Also works when the target is a file, since a path below a file counts as not existing.
    EXPECT_FALSE(fs::exists(paths.target / "a.txt")) << "what was there was replaced";
    if (GetParam().there == AtTarget::FolderWithContent) {
        EXPECT_EQ(test_support::read_bytes(paths.target / "mine.txt"), "keep me");
    } else if (GetParam().there == AtTarget::File) {
        EXPECT_EQ(test_support::read_bytes(paths.target), "keep me");
    }
}

INSTANTIATE_TEST_SUITE_P(Finalize, RenameRefused,
                         ::testing::Values(RefusedCase{"Nothing", AtTarget::Nothing},
                                           RefusedCase{"EmptyFolder", AtTarget::EmptyFolder},
                                           RefusedCase{"FolderWithContent", AtTarget::FolderWithContent},
                                           RefusedCase{"File", AtTarget::File}),
                         [](const auto& info) { return std::string(info.param.name); });

// Root may remove anything anywhere, so the clean-up runs in a child acting as another user, as the user it is for.
class RestoreCleanUpAsUser : public ::testing::Test {
protected:
    // Used as the user id and the group id alike.
    static constexpr uid_t NOBODY = 65534;

    void SetUp() override {
        // Changing owners and switching user need root. A skip during set-up also keeps the test
        // body from running.
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root to act as another user";
        }
        destination_ = temp_.path() / "restore-here";
        fs::create_directories(destination_);
    }

    // A temporary folder as Kopia leaves it for a backup holding read-only folders (one unreadable too).
    fs::path read_only_restore(const std::string& name) const {
        const fs::path temporary = destination_ / name;
        // The folders are still writable at this point; hand_over sets the restrictive modes once
        // the tree is complete.
        write_file(temporary / "Docs" / "locked" / "a.txt", "alpha");
        write_file(temporary / "Docs" / "locked" / "closed" / "b.txt", "beta");
        return temporary;
    }

    // Hands the tree to the other user, then locks its folders as the restored modes would.
    void hand_over(const std::vector<fs::path>& read_only, const std::vector<fs::path>& unreadable) const {
        // lchown changes a symbolic link itself and not its target. The iterator does not yield
        // its starting folder, which is why temp_ gets its own chown afterwards.
        for (const auto& entry : fs::recursive_directory_iterator(temp_.path())) {
            ASSERT_EQ(::lchown(entry.path().c_str(), NOBODY, NOBODY), 0);
        }
        ASSERT_EQ(::chown(temp_.path().c_str(), NOBODY, NOBODY), 0);
        // Callers list outer folders first, so walking backwards locks the inner ones before those
        // around them. Mode 0 forbids even listing or entering a folder.
        for (auto it = unreadable.rbegin(); it != unreadable.rend(); ++it) {
            ASSERT_EQ(::chmod(it->c_str(), 0), 0);
        }
        // Mode 0555 allows listing and entering but no changes, so entries inside cannot be
        // deleted until the owner makes the folder writable again.
        for (auto it = read_only.rbegin(); it != read_only.rend(); ++it) {
            ASSERT_EQ(::chmod(it->c_str(), 0555), 0);
        }
    }

    // Runs `body` in a child process as the other user; its exit code.
    static int as_user(const std::function<int()>& body) {
        const pid_t child = ::fork();
        // The group is changed first, because after setuid the process no longer has the right to
        // do so. _exit skips the exit handlers and the destructors of the surrounding frames, so
        // the child does not delete the parent's scratch folder or go on running tests. The code
        // 100 means that switching user failed.
        if (child == 0) {
            ::_exit(::setgid(NOBODY) == 0 && ::setuid(NOBODY) == 0 ? body() : 100);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child killed by a signal gives 128 plus its number, as shells do: signal 9 becomes
        // 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    TempFolder temp_;
    fs::path destination_;
};

TEST_F(RestoreCleanUpAsUser, ReadOnlyFoldersAreMadeWritableAndRemoved) {
    const fs::path temporary = read_only_restore(".hoardline-restore-0a1b");
    // Three folders are read-only and the innermost can be neither listed nor entered, so removal
    // has to restore permissions on the way down.
    hand_over({temporary, temporary / "Docs", temporary / "Docs" / "locked"},
              {temporary / "Docs" / "locked" / "closed"});
    // The child reports through its exit code, since an assertion failing there would not reach
    // the parent's results.
    EXPECT_EQ(as_user([&] { return remove_restore_temporary(destination_, temporary) ? 0 : 1; }), 0);
    EXPECT_FALSE(fs::exists(temporary));
}

// At start-up a folder that is gone is forgotten; one that could not be removed (a part of it belongs to someone
// else) stays noted for the next start.
TEST_F(RestoreCleanUpAsUser, StartUpForgetsAFolderOnlyOnceItIsGone) {
    const fs::path removable = read_only_restore(".hoardline-restore-0a1b");
    const fs::path stuck = destination_ / ".hoardline-restore-2c3d";
    write_file(stuck / "theirs" / "c.txt", "gamma");
    hand_over({removable, removable / "Docs", removable / "Docs" / "locked"}, {});
    // Must follow hand_over, which would otherwise give this folder away too. Deleting c.txt needs
    // write permission on the folder holding it, and the other user neither has that nor may grant
    // it on a folder owned by root.
    ASSERT_EQ(::chown((stuck / "theirs").c_str(), 0, 0), 0);
    const fs::path data = temp_.path() / "data";
    // The codes tell the steps apart: 10 the database did not open, 11 a folder was not noted, 12
    // the list could not be read, 1 the wrong folders remained.
    const int code = as_user([&] {
        // Opened inside the child, so the database is created and used by the same user who does
        // the clean-up.
        auto store = open_database(data);
        if (!store) {
            return 10;
        }
        AppStateWrapper state(test_support::signed_out_state(std::move(*store)));
        // Both folders are noted before the clean-up, so the list must shrink from two entries to
        // one.
        for (const auto& folder : {removable, stuck}) {
            if (!record_unfinished_restore(state.lock()->store, {destination_.string(), folder.string()})) {
                return 11;
            }
        }
        remove_unfinished_restores(state);
        auto left = list_unfinished_restores(state.lock()->store);
        if (!left) {
            return 12;
        }
        // Exactly one entry may remain and it must be the stuck folder; a count alone would also
        // accept the wrong one.
        return left->size() == 1 && left->front().temporary == stuck.string() ? 0 : 1;
    });
    EXPECT_EQ(code, 0) << "1: the noted folders left are not the one still there";
    EXPECT_FALSE(fs::exists(removable));
    // The noted entry still matches something on disk, which is what the next start needs in order
    // to try again.
    EXPECT_TRUE(fs::exists(stuck / "theirs" / "c.txt"));
}

} // namespace
} // namespace hoardline
