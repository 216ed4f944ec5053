// Quick backups of a folder and of files through the host on the real Kopia: listed, restored byte for byte with
// modes, times, links and awkward names, moved and deleted.

#include "real_engine_fixture.hpp"
#include "tree_snapshot.hpp"

#include <algorithm>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <sys/time.h>

namespace hoardline::real_kopia {
namespace {

using test_support::write_bytes;

// Sets the access and the modification time to the same value. A symbolic link would be stamped
// itself, not its target. The nanoseconds must stay below 1'000'000'000.
void set_mtime(const fs::path& path, long long seconds, long nanoseconds) {
    struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class RealBackupRestore : public RealEngineTest {
protected:
    // Awkward names, modes and times, a link, an empty folder and incompressible bytes across several chunks.
    fs::path make_source(const std::string& name) const {
        const fs::path root = folder_.path() / "sources" / name;
        // The fixed seed gives the same bytes on every run, so a failure can be repeated.
        std::mt19937 bytes_from(20261216);
        // 3 * 1024 * 1024 + 17 = 3145745 bytes; the odd 17 keep the file from ending on a round
        // size.
        std::string noise(3 * 1024 * 1024 + 17, '\0');
        std::ranges::generate(noise, [&] { return static_cast<char>(bytes_from() & 0xFF); });
        write_bytes(root / "noise.bin", noise);
        write_bytes(root / "with space.txt", "spaces\n");
        write_bytes(root / "Grüße – ünïcödé.txt", "letters\n");
        write_bytes(root / "line\nbreak.txt", "a newline in the name\n");
        // A name that a command line could take for an option if it were passed bare.
        write_bytes(root / "-leading-dash", "dash\n");
        write_bytes(root / "sub" / "script.sh", "#!/bin/sh\necho hi\n");
        write_bytes(root / "sub" / "private.key", "secret\n");
        write_bytes(root / "empty.dat", "");
        fs::create_directories(root / "sub" / "empty folder");
        // The target is relative to the link's own folder, so the link resolves in the source and
        // in the restored copy alike.
        fs::create_symlink("sub/script.sh", root / "link to script");
        ::chmod((root / "sub" / "script.sh").c_str(), 0755);
        ::chmod((root / "sub" / "private.key").c_str(), 0600);
        ::chmod((root / "sub" / "empty folder").c_str(), 0700);
        // The times are set last, because writing a file or adding an entry to a folder would
        // stamp it anew. Nanosecond parts such as 123'456'789 and 5 would be lost by a copy that
        // keeps whole seconds.
        set_mtime(root / "with space.txt", 1'600'000'000, 123'456'789);
        set_mtime(root / "sub" / "script.sh", 1'500'000'000, 0);
        set_mtime(root / "sub" / "empty folder", 1'400'000'000, 5);
        return root;
    }
};

TEST_F(RealBackupRestore, AFolderIsBackedUpListedRestoredMovedAndDeleted) {
    start_signed_in_host();
    // The folder's own name has a space and a non-ASCII letter too, and must come back unchanged
    // as the listed filename.
    const fs::path source = make_source("project ü");

    auto backed_up = invoke_ok("cmd_backup_folder", {{"path", source.string()}, {"folder", "/Work"}});
    ASSERT_TRUE(backed_up) << backed_up.error().full_text();
    ASSERT_TRUE(backed_up->is_string()) << *backed_up;
    const std::string key = backed_up->get<std::string>();
    // One key names the backup in both places. Comparing whole sets also shows that the vault and
    // the catalogue hold nothing else.
    EXPECT_EQ(vault_snapshots(), std::set<std::string>{key});
    EXPECT_EQ(catalogue_ids(), std::set<std::string>{key});

    auto listing = invoke_ok("cmd_list_backups", Json::object());
    ASSERT_TRUE(listing) << listing.error().full_text();
    ASSERT_EQ((*listing)["count"], 1) << *listing;
    const Json entry = (*listing)["backups"][0];
    EXPECT_EQ(entry["key"], key);
    EXPECT_EQ(entry["filename"], "project ü");
    EXPECT_EQ(entry["folder"], "/Work");

    const fs::path destination = new_folder("restored");
    auto restored = invoke_ok("cmd_restore_backup",
                              {{"key", key}, {"filename", entry["filename"]}, {"destination", destination.string()}});
    ASSERT_TRUE(restored) << restored.error().full_text();
    // The restore creates a folder with the source's name inside the destination, so the trees are
    // compared one level down.
    EXPECT_EQ(tree_shape(destination / "project ü"), tree_shape(source));
    // The iterator does not descend, so this counts direct children only; a leftover working file
    // beside the folder would make it 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(destination), fs::directory_iterator()), 1)
        << "nothing but the restored folder is left";

    // The folder is created before the move that names it as its destination.
    auto created = invoke_ok("cmd_create_folder", {{"name", "Archive"}});
    ASSERT_TRUE(created) << created.error().full_text();
    auto moved = invoke_ok("cmd_move_backup", {{"key", key}, {"destinationFolder", "/Archive"}});
    ASSERT_TRUE(moved) << moved.error().full_text();
    auto after_move = invoke_ok("cmd_list_backups", Json::object());
    ASSERT_TRUE(after_move) << after_move.error().full_text();
    ASSERT_EQ((*after_move)["count"], 1) << *after_move;
    EXPECT_EQ((*after_move)["backups"][0]["folder"], "/Archive");

    auto deleted = invoke_ok("cmd_delete_backup", {{"key", key}});
    ASSERT_TRUE(deleted) << deleted.error().full_text();
    // Both are checked: a backup gone from the catalogue alone would still occupy the vault.
    EXPECT_TRUE(catalogue_ids().empty());
    EXPECT_TRUE(vault_snapshots().empty());
}

} // namespace
} // namespace hoardline::real_kopia
