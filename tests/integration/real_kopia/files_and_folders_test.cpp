// Quick backups of picked files through the host on the real Kopia, one snapshot per path, restored byte for
// byte; a backup folder deleted with everything in it, and an empty one.

#include "real_engine_fixture.hpp"
#include "tree_snapshot.hpp"

#include <map>
#include <random>
#include <sys/stat.h>

namespace hoardline::real_kopia {
namespace {

using test_support::read_bytes;
using test_support::write_bytes;

// Takes the low byte of each draw from a generator seeded with `seed`, so the bytes look random
// and compression gains nothing, while the same size and seed give the same content on every run.
// A size of 0 gives an empty string.
std::string incompressible(std::size_t size, unsigned seed) {
    std::mt19937 bytes_from(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(bytes_from() & 0xFF);
    }
    return bytes;
}

class RealFilesAndFolders : public RealEngineTest {
protected:
    // The stored backups by file name, each with its key and folder.
    std::map<std::string, Json> backups_by_name() const {
        // Keyed by file name alone: of two entries with the same name, in whatever folders, the
        // later one replaces the earlier. A test that counts the entries therefore needs distinct
        // names.
        std::map<std::string, Json> by_name;
        auto listing = invoke_ok("cmd_list_backups", Json::object());
        EXPECT_TRUE(listing) << listing.error().full_text();
        // A failed listing is recorded above without ending the test, so this falls back to an
        // empty object and the caller gets an empty map instead of a read from an error.
        const Json answer = listing.value_or(Json::object());
        for (const Json& entry : answer.value("backups", Json::array())) {
            by_name[entry["filename"].get<std::string>()] = entry;
        }
        return by_name;
    }
};

TEST_F(RealFilesAndFolders, PickedFilesAreOneSnapshotEachAndRestoreByteForByte) {
    start_signed_in_host();
    const fs::path picked = folder_.path() / "picked";
    const fs::path letter = picked / "Brief an Jürgen.txt";
    const fs::path photo = picked / "photo.raw";
    write_bytes(letter, "Dear reader,\nthis is a letter.\n");
    // 2 MiB and 3 bytes, 2097155 in all, so that the content ends off any round boundary; the size
    // in the listing is compared with this file's below.
    write_bytes(photo, incompressible(2 * 1024 * 1024 + 3, 7));
    ::chmod(letter.c_str(), 0640);

    auto backed_up =
        invoke_ok("cmd_backup_files", {{"paths", {letter.string(), photo.string()}}, {"folder", "/Letters"}});
    ASSERT_TRUE(backed_up) << backed_up.error().full_text();

    const auto by_name = backups_by_name();
    // These two checks must end the test on failure, since at() below throws for a name that is
    // missing.
    ASSERT_EQ(by_name.size(), 2u);
    ASSERT_TRUE(by_name.contains(letter.filename().string()) && by_name.contains("photo.raw"));
    const std::string letter_key = by_name.at(letter.filename().string())["key"];
    const std::string photo_key = by_name.at("photo.raw")["key"];
    EXPECT_EQ(*backed_up, letter_key) << "the first path's snapshot answers";
    EXPECT_EQ(by_name.at("photo.raw")["folder"], "/Letters");
    EXPECT_EQ(by_name.at("photo.raw")["size"], fs::file_size(photo));
    // The repository and the catalogue are compared with the same two keys, so a snapshot that
    // only one of them knows, or a third one, fails the test.
    EXPECT_EQ(vault_snapshots(), (std::set<std::string>{letter_key, photo_key}));
    EXPECT_EQ(catalogue_ids(), (std::set<std::string>{letter_key, photo_key}));

    for (const fs::path& file : {letter, photo}) {
        const std::string name = file.filename().string();
        // Each file gets a destination of its own, so the count of one below also catches anything
        // extra that its restore leaves behind.
        const fs::path destination = new_folder("restored " + name);
        auto restored =
            invoke_ok("cmd_restore_backup",
                      {{"key", by_name.at(name)["key"]}, {"filename", name}, {"destination", destination.string()}});
        ASSERT_TRUE(restored) << restored.error().full_text();
        const TreeShape back = tree_shape(destination);
        ASSERT_EQ(back.size(), 1u) << "nothing but the restored file is left in " << destination;
        EXPECT_EQ(back.begin()->first, name);
        EXPECT_EQ(back.begin()->second, tree_shape(picked).at(name));
    }
}

TEST_F(RealFilesAndFolders, DeletingAFolderRemovesItsBackupsAndAnEmptyFolderGoesToo) {
    start_signed_in_host();
    const fs::path source = folder_.path() / "sources" / "notes";
    write_bytes(source / "a.txt", "alpha\n");
    write_bytes(source / "b.bin", incompressible(std::size_t{64} * 1024, 11));
    for (const char* name : {"Work", "Empty"}) {
        auto created = invoke_ok("cmd_create_folder", {{"name", name}});
        ASSERT_TRUE(created) << created.error().full_text();
    }
    auto in_work = invoke_ok("cmd_backup_folder", {{"path", source.string()}, {"folder", "/Work"}});
    ASSERT_TRUE(in_work) << in_work.error().full_text();
    // a.txt is already inside the folder backup above; backed up again as a picked file it makes a
    // second snapshot in /Work, which is why the deletion below counts 2.
    auto files_in_work = invoke_ok("cmd_backup_files", {{"paths", {(source / "a.txt").string()}}, {"folder", "/Work"}});
    ASSERT_TRUE(files_in_work) << files_in_work.error().full_text();
    // Filed in the root folder, this is the one backup that must outlive the deletion of /Work.
    auto kept = invoke_ok("cmd_backup_files", {{"paths", {(source / "b.bin").string()}}, {"folder", "/"}});
    ASSERT_TRUE(kept) << kept.error().full_text();
    ASSERT_EQ(vault_snapshots().size(), 3u);

    // Opened before the deletion, so that the outcome of the cleanup it asks for cannot pass
    // before the test listens.
    auto events = open_events();
    ASSERT_TRUE(events);
    auto deleted = invoke_ok("cmd_delete_folder", {{"name", "/Work"}});
    ASSERT_TRUE(deleted) << deleted.error().full_text();
    EXPECT_EQ(*deleted, Json({{"deletedProfiles", 0}, {"deletedSnapshots", 2}, {"folder", "/Work"}}));
    const std::set<std::string> left{kept->get<std::string>()};
    EXPECT_EQ(vault_snapshots(), left);
    EXPECT_EQ(catalogue_ids(), left);
    // The deletion asks for a storage cleanup; the engine is the maintenance's until it ends.
    EXPECT_EQ(cleanup_outcome(*events).first, "complete");

    auto emptied = invoke_ok("cmd_delete_folder", {{"name", "/Empty"}});
    ASSERT_TRUE(emptied) << emptied.error().full_text();
    EXPECT_EQ(*emptied, Json({{"deletedProfiles", 0}, {"deletedSnapshots", 0}, {"folder", "/Empty"}}));
    EXPECT_EQ(vault_snapshots(), left);

    // The folders are read from the fake service itself, so the check does not rest on what the
    // host answered.
    std::set<std::string> folders;
    for (const auto& folder : fake_->folders(account_.service_id)) {
        folders.insert(folder.path);
    }
    EXPECT_FALSE(folders.contains("/Work"));
    EXPECT_FALSE(folders.contains("/Empty"));
    EXPECT_EQ(read_bytes(source / "a.txt"), "alpha\n") << "the source is untouched";
}

} // namespace
} // namespace hoardline::real_kopia
