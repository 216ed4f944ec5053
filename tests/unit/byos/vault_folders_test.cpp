/*
 * Checks the rules that keep a local vault folder identifiable and out of its own backups. Marker
 * tests build a session around a temporary folder, call ensure_vault_marker, then read the folder
 * back to confirm both the reported result and what is left on disk. The remaining tests run
 * ensure_source_outside_vault against real directories and path_within on plain strings.
 */
#include "byos/byos_storage.hpp"
#include "byos/vault_folders.hpp"
#include "support/testing/file_bytes.hpp"
#include "support/testing/temp_folder.hpp"
#include "support/testing/tmpfs_mount.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace hoardline {
namespace {

using test_support::read_bytes;
using test_support::write_bytes;

constexpr const char* MARKER = "5b0c3e1a-9d2f-4c7a-8e11-2f6a0d9b4c31";

// The vault's id travels in bucket, and that is the text the marker file is expected to hold.
RepoSession drive_session(const std::filesystem::path& folder) {
    RepoSession session;
    session.mode = "backup";
    session.bucket = MARKER;
    session.endpoint = folder.string();
    session.local_path = folder.string();
    return session;
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives entries in no specified order, so sorting is what lets callers
    // compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

class VaultMarkerWrite : public ::testing::Test {
protected:
    test_support::TempFolder temp_;
};

TEST_F(VaultMarkerWrite, WritesTheIdAndALineFeedAndLeavesNoTemporaryFile) {
    auto folder = temp_.path() / "vault";
    write_bytes(folder / "kopia.repository.f", "{}");
    ASSERT_TRUE(ensure_vault_marker(drive_session(folder)));
    EXPECT_EQ(read_bytes(folder / VAULT_MARKER_FILE_NAME), std::string(MARKER) + "\n");
    // The full listing is compared, so a leftover temporary file would fail here; '.' sorts before
    // 'k', which puts the marker first.
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{".hoardline-vault-id", "kopia.repository.f"}));
}

TEST_F(VaultMarkerWrite, NeverReplacesAMarkerAlreadyThere) {
    auto folder = temp_.path() / "vault";
    write_bytes(folder / "kopia.repository.f", "{}");
    // This id differs from MARKER, so the call must report a changed drive and leave these bytes
    // as they were.
    write_bytes(folder / VAULT_MARKER_FILE_NAME, "0f0e0d0c-0b0a-4998-8776-655443322110\n");
    EXPECT_EQ(ensure_vault_marker(drive_session(folder)).error().message(), EXTERNAL_DRIVE_CHANGED);
    EXPECT_EQ(read_bytes(folder / VAULT_MARKER_FILE_NAME), "0f0e0d0c-0b0a-4998-8776-655443322110\n");
}

TEST_F(VaultMarkerWrite, SessionWithoutFolder) {
    RepoSession bucket;
    EXPECT_EQ(ensure_vault_marker(bucket).error().message(), "Local vault path is missing");
}

// A marker that cannot be written whole (the drive is full) leaves no marker behind, so the folder is not
// taken for an invalid vault and the next try, with room again, succeeds.
TEST_F(VaultMarkerWrite, AFailedWriteLeavesNoHalfMarker) {
    std::string why;
    auto mounted = test_support::TmpfsMount::mount(temp_.path() / "drive", "size=8k,nr_inodes=64", why);
    if (!mounted) {
        GTEST_SKIP() << why;
    }
    auto folder = temp_.path() / "drive" / "vault";
    write_bytes(folder / "kopia.repository.f", "{}");
    {
        // The inner scope closes this stream before the later remove, since a deleted file that is
        // still open keeps its space.
        std::ofstream filler(temp_.path() / "drive" / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        // Up to 64 blocks of 4096 bytes, 256 KiB in all, are offered to an 8 KiB mount, so the
        // loop ends on a failed write. Flushing each block makes the full disk show up at once
        // instead of leaving data in the stream's buffer.
        for (int i = 0; i < 64 && filler.write(block.data(), static_cast<std::streamsize>(block.size())).flush(); ++i) {
        }
    }
    EXPECT_EQ(ensure_vault_marker(drive_session(folder)).error().message(),
              "Could not write this folder's Hoardline vault marker");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"kopia.repository.f"});

    std::filesystem::remove(temp_.path() / "drive" / "filler");
    EXPECT_TRUE(ensure_vault_marker(drive_session(folder)));
    EXPECT_EQ(read_bytes(folder / VAULT_MARKER_FILE_NAME), std::string(MARKER) + "\n");
}

TEST(SourceOutsideVault, RefusesTheVaultFolderAndNestingEitherWay) {
    test_support::TempFolder temp;
    // The directories must exist, because a missing source or vault is reported with a different
    // message from nesting.
    for (const char* name : {"Data", "Data2", "Data/Photos", "Data/Vault"}) {
        std::filesystem::create_directories(temp.path() / name);
    }
    const std::string refused =
        "Choose a backup folder outside this vault's storage folder so it cannot back itself up";
    struct Case {
        const char* source;
        const char* vault;
        bool passes;
    };
    // Data and Data2 share a text prefix but are siblings, so both orders pass, as does
    // Data/Photos beside Data/Vault. Refusal needs one folder to equal or contain the other,
    // whichever is the source.
    for (const Case& c :
         {Case{"Data", "Data2", true}, Case{"Data2", "Data", true}, Case{"Data/Photos", "Data", false},
          Case{"Data", "Data/Vault", false}, Case{"Data", "Data", false}, Case{"Data/Photos", "Data/Vault", true}}) {
        Status checked =
            ensure_source_outside_vault((temp.path() / c.source).string(), drive_session(temp.path() / c.vault));
        EXPECT_EQ(checked.has_value(), c.passes) << c.source << " in " << c.vault;
        if (!c.passes) {
            EXPECT_EQ(checked.error().message(), refused);
        }
    }
    EXPECT_EQ(ensure_source_outside_vault((temp.path() / "gone").string(), drive_session(temp.path() / "Data"))
                  .error()
                  .message(),
              "Backup folder is no longer available");
    EXPECT_EQ(ensure_source_outside_vault((temp.path() / "Data").string(), drive_session(temp.path() / "gone"))
                  .error()
                  .message(),
              "External vault drive is no longer available");
    // A session with no local folder has nothing to overlap, so the check passes although this
    // test never creates the source.
    EXPECT_TRUE(ensure_source_outside_vault("/anything", RepoSession{}));
}

TEST(PathWithin, ComparesWholeComponents) {
    EXPECT_TRUE(path_within("/media/e/Vault", "/media/e/Vault"));
    EXPECT_TRUE(path_within("/media/e/Vault/Restores", "/media/e/Vault"));
    EXPECT_FALSE(path_within("/media/e/Vault2", "/media/e/Vault"));
    EXPECT_FALSE(path_within("/media/e", "/media/e/Vault"));
}

} // namespace
} // namespace hoardline
