#include "standin_fixture.hpp"
#include "support/kopia_standin/layout.hpp"
#include "support/testing/kopia_texts.hpp"

#include <fstream>
#include <openssl/sha.h>
#include <sstream>

namespace hoardline::kopia_standin::testing {
namespace {

using test_support::kopia_text;

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string hex;
    for (unsigned char byte : digest) {
        // The high half of the byte comes first: 0xA7 gives 'a' (10) and then '7'.
        hex += "0123456789abcdef"[byte >> 4];
        hex += "0123456789abcdef"[byte & 15];
    }
    return hex;
}

// Reads in binary and keeps zero bytes, which archive content may hold. A file that cannot be
// opened gives an empty string, so a search in the result then fails.
std::string read_all_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class SnapshotTest : public StandinTest {
protected:
    // The base SetUp must run first because it fills env_, which create_repository needs for its
    // run. A failed assertion inside create_repository only leaves that function, so the wrapper
    // is what stops the test here.
    void SetUp() override {
        StandinTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(create_repository());
    }
    fs::path objects() const { return repo() / std::string(layout::BLOB_DIR); }
    // Objects are spread over folders named by the first two digits of their hash: "ab12..." lies
    // at "ab/ab12...". The hash is given without the "k" that a listing's object ID starts with.
    fs::path object_file(const std::string& hash) const { return objects() / hash.substr(0, 2) / hash; }
};

// The tree holds one of each thing a restore could lose: an empty file, private and executable
// modes, nested folders, two equal files, a large file, an empty folder with its own mode and a
// link to a folder.
TEST_F(SnapshotTest, TreeComesBackWithSameBytesAndModes) {
    fs::path tree = dir_ / "tree";
    write_file(tree / "empty.txt", "");
    write_file(tree / "notes" / "private.txt", "keep out", 0600);
    write_file(tree / "notes" / "deep" / "er" / "run.sh", "#!/bin/sh\necho hi\n", 0755);
    write_file(tree / "copy-a.txt", "same bytes");
    write_file(tree / "notes" / "copy-b.txt", "same bytes");
    write_patterned_file(tree / "big.bin", std::size_t{20} * 1024 * 1024);
    fs::create_directory(tree / "locked");
    fs::permissions(tree / "locked", fs::perms::owner_all);
    // The link target is relative, so it stays the same text wherever the tree is restored. The
    // comparison at the end reads that text and does not follow the link.
    fs::create_directory_symlink("notes/deep", tree / "to-deep");

    Json made =
        snapshot(tree, {"--tags=backup-kind:files", "--tags=hoardline-trigger:manual", "--tags=hoardline-profile:p-1"});
    EXPECT_EQ(made["id"].get<std::string>().size(), 32u);
    EXPECT_EQ(made["source"]["path"], tree.string());
    // The connection file is the reference for host and user, so the test does not depend on the
    // machine it runs on.
    Json config_json = Json::parse(std::ifstream(config()));
    EXPECT_EQ(made["source"]["host"], config_json["hostname"]);
    EXPECT_EQ(made["source"]["userName"], config_json["username"]);
    // The first 19 characters of such a time reach to the seconds, as in "2000-01-02T03:04:05",
    // and their text order is their time order. Fractions are cut off, so a run within one second
    // compares as equal.
    EXPECT_LE(made["startTime"].get<std::string>().substr(0, 19), made["endTime"].get<std::string>().substr(0, 19));
    // Each tag is split into name and value, and the name gets the prefix "tag:" in the JSON.
    EXPECT_EQ(
        made["tags"],
        (Json{{"tag:backup-kind", "files"}, {"tag:hoardline-trigger", "manual"}, {"tag:hoardline-profile", "p-1"}}));
    EXPECT_EQ(made["rootEntry"]["obj"].get<std::string>().front(), 'k');
    // The terms are big.bin, "keep out" (8), run.sh (18) and the two copies (10 each), 20971566
    // bytes in all. Equal files count twice here although they are stored once, and the empty file
    // adds nothing.
    EXPECT_EQ(made["rootEntry"]["summ"]["size"], 20 * 1024 * 1024 + 8 + 18 + 10 + 10);
    // The six are the regular files, the empty one included. Folders and the link are not counted.
    EXPECT_EQ(made["rootEntry"]["summ"]["files"], 6);

    // The parent folder "restores" does not exist yet, so the restore has to create it as well.
    fs::path restored = dir_ / "restores" / "first";
    ProcessResult r = kopia({"restore", made["id"].get<std::string>(), restored.string(), "--no-progress"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    expect_same_tree(tree, restored);
}

// Covers equal files in one folder, equal files across folders, and then a second snapshot of an
// unchanged tree.
TEST_F(SnapshotTest, IdenticalContentIsStoredOnce) {
    fs::path tree = dir_ / "tree";
    write_file(tree / "a.txt", "duplicate");
    write_file(tree / "b.txt", "duplicate");
    write_file(tree / "sub" / "c.txt", "duplicate");
    write_file(tree / "sub" / "d.txt", "unique");
    snapshot(tree);
    // One object per distinct content and one listing per directory.
    EXPECT_EQ(count_files(objects()), 4u);
    // An object is named by the hash of its plain content, so the shared file can be found without
    // asking the tool.
    EXPECT_TRUE(fs::exists(object_file(sha256_hex("duplicate"))));

    // The unchanged tree gives the same file contents and listings, so no object is added, yet the
    // run is still recorded as a snapshot of its own.
    snapshot(tree);
    EXPECT_EQ(count_files(objects()), 4u);
    EXPECT_EQ(list_snapshots().size(), 2u);
}

// A stream larger than one chunk is stored under an index: its object ID starts with "I", "content show" refuses
// it as the tool does (it is no content ID), and "show" streams it back whole, by ID or by path.
TEST_F(SnapshotTest, StandardInputSnapshotStreamsBack) {
    std::string sql;
    // The size is checked before each row is added, so the stream ends at a whole row and is more
    // than three chunks long. The row number keeps the rows different from each other.
    for (int i = 0; sql.size() < 3 * layout::OBJECT_CHUNK_SIZE + 1000; ++i) {
        sql += "INSERT INTO t VALUES (" + std::to_string(i) + ", 'row');\n";
    }
    ProcessResult made = kopia({"snapshot", "create", "--stdin-file=hoardline-database/42/database.sql",
                                "--tags=backup-kind:database", "--tags=database-profile:42",
                                "--description=Hoardline database backup: Shop", "--json", "--no-progress", "-"},
                               sql);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    Json snapshot_json = Json::parse(made.out);
    // The description and the size must describe the stream itself: the text passes through
    // unchanged, and the size counts every byte that was fed.
    EXPECT_EQ(snapshot_json["description"], "Hoardline database backup: Shop");
    EXPECT_EQ(snapshot_json["rootEntry"]["summ"]["size"], sql.size());
    EXPECT_EQ(snapshot_json["rootEntry"]["summ"]["files"], 1);
    // The tool's source of a stream is "-" in its working folder.
    EXPECT_EQ(snapshot_json["source"]["path"], (fs::current_path() / "-").string());

    // A stream has no folder, yet its root is a listing with one entry for it. The object ID of
    // the stream has to be taken from there.
    std::string root = snapshot_json["rootEntry"]["obj"].get<std::string>();
    ProcessResult listing = kopia({"content", "show", root, "--json"});
    ASSERT_EQ(listing.exit_code, 0) << listing.err;
    Json entry = Json::parse(listing.out)["entries"][0];
    // The name is the whole --stdin-file value, slashes included; it is not split into nested
    // folders.
    EXPECT_EQ(entry["name"], "hoardline-database/42/database.sql");
    EXPECT_EQ(entry["type"], "f");
    std::string file = entry["obj"].get<std::string>();
    EXPECT_EQ(file.front(), 'I');

    ProcessResult refused = kopia({"content", "show", file});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find(kopia_text("IndirectObjectToContentShow")), std::string::npos) << refused.err;

    ProcessResult stream = kopia({"show", file});
    ASSERT_EQ(stream.exit_code, 0) << stream.err;
    // A plain comparison in EXPECT_TRUE keeps a mismatch from printing both long streams.
    EXPECT_TRUE(stream.out == sql);

    std::vector<Json> records = log_records();
    // The log also holds the later show commands. Only the snapshot run has "-" as its last
    // argument, so this condition picks its end record.
    auto end = std::ranges::find_if(
        records, [](const Json& record) { return record["event"] == "end" && record["args"].back() == "-"; });
    ASSERT_NE(end, records.end());
    EXPECT_EQ((*end)["stdinBytes"], sql.size());
}

// A folder's object ID followed by a relative path names a file below it, here through two
// listings: the root's entry "sub" and then its entry "dump.sql".
TEST_F(SnapshotTest, ShowTakesAPathBelowAFolderObject) {
    write_file(dir_ / "src" / "sub" / "dump.sql", "SELECT 1;");
    Json made = snapshot(dir_ / "src");
    std::string root = made["rootEntry"]["obj"].get<std::string>();
    ProcessResult by_path = kopia({"show", root + "/sub/dump.sql"});
    ASSERT_EQ(by_path.exit_code, 0) << by_path.err;
    EXPECT_EQ(by_path.out, "SELECT 1;");

    // The folder part resolves and only the last name is absent, so this checks the lookup inside
    // a listing that exists.
    ProcessResult missing = kopia({"show", root + "/sub/other.sql"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.err.find("entry not found"), std::string::npos) << missing.err;
}

// The override has two forms. A bare path replaces only the path and keeps the host from the
// connection file; "user@host:path" replaces all three parts.
TEST_F(SnapshotTest, OverrideSourceFilesTheSnapshotUnderThatSource) {
    ProcessResult made = kopia({"snapshot", "create", "--stdin-file=database.sql",
                                "--override-source=/hoardline-database/db-1", "--json", "--no-progress", "-"},
                               "SELECT 1;");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    Json config_json = Json::parse(std::ifstream(config()));
    Json source = Json::parse(made.out)["source"];
    EXPECT_EQ(source["path"], "/hoardline-database/db-1");
    EXPECT_EQ(source["host"], config_json["hostname"]);

    ProcessResult other = kopia({"snapshot", "create", "--stdin-file=database.sql",
                                 "--override-source=backup@elsewhere:/db/2", "--json", "--no-progress", "-"},
                                "SELECT 2;");
    ASSERT_EQ(other.exit_code, 0) << other.err;
    EXPECT_EQ(Json::parse(other.out)["source"],
              (Json{{"host", "elsewhere"}, {"userName", "backup"}, {"path", "/db/2"}}));
}

TEST_F(SnapshotTest, ListAndDelete) {
    write_file(dir_ / "one" / "f", "1");
    write_file(dir_ / "two" / "f", "2");
    Json first = snapshot(dir_ / "one");
    Json second = snapshot(dir_ / "two");
    std::vector<Json> listed = list_snapshots();
    ASSERT_EQ(listed.size(), 2u);
    // The order is by age with the oldest first, so index 0 is the first snapshot and index 1 the
    // second.
    EXPECT_EQ(listed[0]["id"], first["id"]);
    // The listing adds the upload's counts and why retention keeps each snapshot.
    EXPECT_EQ(listed[1]["stats"]["fileCount"], 1);
    // Retention counts per source: each folder has one snapshot, which is therefore the latest of
    // its own source.
    EXPECT_EQ(listed[1]["retentionReason"][0], "latest-1");
    // Once the two added fields are gone, the listed object must equal what "snapshot create"
    // printed, field for field.
    listed[1].erase("stats");
    listed[1].erase("retentionReason");
    EXPECT_EQ(listed[1], second);

    ProcessResult deleted = kopia({"snapshot", "delete", first["id"].get<std::string>(), "--delete"});
    ASSERT_EQ(deleted.exit_code, 0) << deleted.err;
    listed = list_snapshots();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], second["id"]);

    // An id that was just deleted and a text that never was an id must fail in the same way.
    for (const std::string& id : {first["id"].get<std::string>(), std::string("not-an-id")}) {
        ProcessResult again = kopia({"snapshot", "delete", id, "--delete"});
        EXPECT_EQ(again.exit_code, 1);
        EXPECT_NE(again.err.find("no snapshots matched"), std::string::npos) << again.err;
    }
}

// With no snapshots the command must still print "[]". Empty output would make the parse throw.
TEST_F(SnapshotTest, EmptyRepositoryListsAnEmptyArray) {
    ProcessResult r = kopia({"snapshot", "list", "--all", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Json::parse(r.out), Json::array());
}

TEST_F(SnapshotTest, EverySourceGetsItsOwnSnapshot) {
    write_file(dir_ / "one" / "f", "1");
    write_file(dir_ / "two" / "f", "2");
    ProcessResult r = kopia({"snapshot", "create", (dir_ / "one").string(), (dir_ / "two").string(), "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The output is two JSON objects one after the other, not an array. Json::parse would reject
    // the second as trailing text, while the stream operator takes one value at a time.
    std::istringstream out(r.out);
    Json a;
    Json b;
    out >> a >> b;
    EXPECT_EQ(a["source"]["path"], (dir_ / "one").string());
    EXPECT_EQ(b["source"]["path"], (dir_ / "two").string());
    EXPECT_EQ(list_snapshots().size(), 2u);
}

// A file snapshot is written at the target path itself: onto an existing folder it fails, and a target ending in
// an archive name makes an archive unless the mode is local.
TEST_F(SnapshotTest, FileSnapshotRestoresAsTheFile) {
    fs::path file = dir_ / "report.pdf";
    write_file(file, "%PDF-1.7 pretend", 0640);
    Json made = snapshot(file);
    EXPECT_EQ(made["rootEntry"]["type"], "f");
    // The content is 16 bytes: 8 for "%PDF-1.7", one space and 7 for "pretend".
    EXPECT_EQ(made["rootEntry"]["summ"]["size"], 16);
    EXPECT_EQ(made["rootEntry"]["summ"]["files"], 1);
    std::string id = made["id"].get<std::string>();

    ProcessResult to_path = kopia({"restore", id, (dir_ / "copy.pdf").string()});
    ASSERT_EQ(to_path.exit_code, 0) << to_path.err;
    // Comparing two files checks mode 0640, size, bytes and modification time.
    expect_same_tree(file, dir_ / "copy.pdf");

    fs::create_directory(dir_ / "into");
    ProcessResult onto_folder = kopia({"restore", "--mode=local", id, (dir_ / "into").string()});
    EXPECT_EQ(onto_folder.exit_code, 1);
    EXPECT_NE(onto_folder.err.find(kopia_text("FileRestoredOntoFolder", {{"path", (dir_ / "into").string()}})),
              std::string::npos)
        << onto_folder.err;
    // The failed restore must not leave a partial or misplaced file in the folder.
    EXPECT_TRUE(fs::is_empty(dir_ / "into"));

    ProcessResult archived = kopia({"restore", id, (dir_ / "backup.zip").string()});
    ASSERT_EQ(archived.exit_code, 0) << archived.err;
    EXPECT_TRUE(fs::is_regular_file(dir_ / "backup.zip"));
    // Local mode takes the target name literally, so "named.tar" is an ordinary copy of the
    // report.
    ProcessResult local = kopia({"restore", "--mode=local", id, (dir_ / "named.tar").string()});
    ASSERT_EQ(local.exit_code, 0) << local.err;
    expect_same_tree(file, dir_ / "named.tar");
}

TEST_F(SnapshotTest, FolderSnapshotWithAnArchiveNameBecomesOneFileUnlessLocal) {
    write_file(dir_ / "src" / "a.txt", "alpha");
    std::string id = snapshot(dir_ / "src")["id"].get<std::string>();
    ASSERT_EQ(kopia({"restore", id, (dir_ / "out.tar.gz").string()}).exit_code, 0);
    EXPECT_TRUE(fs::is_regular_file(dir_ / "out.tar.gz"));
    EXPECT_NE(read_all_bytes(dir_ / "out.tar.gz").find("alpha"), std::string::npos);

    ASSERT_EQ(kopia({"restore", "--mode=local", id, (dir_ / "plain.tgz").string()}).exit_code, 0);
    expect_same_tree(dir_ / "src", dir_ / "plain.tgz");
}

// One command line that must fail, with a part of the message it must print. The name becomes part
// of the test's name. Arguments may be the placeholders {file} and {missing}, since the real
// values exist only once the test runs.
struct FailingRun {
    const char* name;
    std::vector<std::string> args;
    const char* phrase;
};

// GoogleTest finds this by argument type and prints the name in failure messages in place of the
// raw bytes of the struct.
void PrintTo(const FailingRun& value, std::ostream* out) {
    *out << value.name;
}

class FailingSnapshotRun : public SnapshotTest, public ::testing::WithParamInterface<FailingRun> {};

TEST_P(FailingSnapshotRun, FailsAndSaysWhy) {
    write_file(dir_ / "src" / "f", "content");
    Json made = snapshot(dir_ / "src");
    // Reads the object ID of "f" from the root listing, for the case that needs an existing object
    // which is not a listing.
    std::string file_obj = Json::parse(
        kopia({"content", "show", made["rootEntry"]["obj"].get<std::string>(), "--json"}).out)["entries"][0]["obj"];
    // The parameter is constant and shared, so the placeholders are replaced in a copy.
    std::vector<std::string> args = GetParam().args;
    for (std::string& arg : args) {
        // Only an argument that is a placeholder as a whole is replaced; others stay as they are.
        arg = arg == "{file}" ? file_obj : arg == "{missing}" ? (dir_ / "missing").string() : arg;
    }
    ProcessResult r = kopia(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(GetParam().phrase), std::string::npos) << r.err;
    // The one snapshot taken above must still be the only one: a failing run neither adds nor
    // removes any.
    EXPECT_EQ(list_snapshots().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FailingSnapshotRun,
    ::testing::Values(
        FailingRun{"MissingSource", {"snapshot", "create", "{missing}", "--json"}, "unable to get local filesystem"},
        FailingRun{"StdinWithoutDash",
                   {"snapshot", "create", "--stdin-file=x.sql", "/tmp", "--json"},
                   "needs \"-\" as the only source"},
        FailingRun{"DashWithoutStdinFile", {"snapshot", "create", "-", "--json"}, "needs --stdin-file"},
        FailingRun{"UnknownSnapshot", {"restore", "0123456789abcdef0123456789abcdef", "{missing}"}, "not found"},
        FailingRun{"ShortContentId", {"content", "show", "k12"}, "error getting content k12: content not found"},
        FailingRun{"BadContentPrefix", {"content", "show", "A12"}, "invalid content prefix"},
        FailingRun{"UnknownContent",
                   {"content", "show", "0000000000000000000000000000000000000000000000000000000000000000"},
                   "content not found"},
        FailingRun{"JsonOfFileContent", {"content", "show", "{file}", "--json"}, "is not JSON"},
        FailingRun{"UnknownRestoreMode",
                   {"restore", "--mode=iso", "0123456789abcdef0123456789abcdef", "{missing}"},
                   "enum value must be one of"}),
    [](const ::testing::TestParamInfo<FailingRun>& info) { return std::string(info.param.name); });

// A listing whose entry names a parent folder must not lead the restore out of its target.
TEST_F(SnapshotTest, RestoreRefusesEntryNamesThatLeaveTheTarget) {
    write_file(dir_ / "src" / "f", "content");
    Json made = snapshot(dir_ / "src");
    // The listing is edited as JSON and stored again under the hash of its new text, so that the
    // altered object is found by an ID that matches its content.
    Json listing = Json::parse(kopia({"content", "show", made["rootEntry"]["obj"].get<std::string>(), "--json"}).out);
    listing["entries"][0]["name"] = "../escaped";
    std::string text = listing.dump();
    write_file(object_file(sha256_hex(text)), text);
    made["rootEntry"]["obj"] = "k" + sha256_hex(text);
    // The snapshot's own record has to point at the new listing, or the restore would read the
    // untouched one.
    write_file(repo() / std::string(layout::SNAPSHOT_DIR) / (made["id"].get<std::string>() + ".json"), made.dump());

    ProcessResult r = kopia({"restore", made["id"].get<std::string>(), (dir_ / "target").string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("refusing to restore entry named \"../escaped\""), std::string::npos) << r.err;
    // From "target", the name "../escaped" leads to "escaped" beside it, so that is where a file
    // would have appeared.
    EXPECT_FALSE(fs::exists(dir_ / "escaped"));
}

} // namespace
} // namespace hoardline::kopia_standin::testing
