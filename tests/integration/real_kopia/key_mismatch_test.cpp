// A managed vault whose repository no longer opens with the key the account's envelope yields, on the real
// Kopia: the warm-up, a backup, a restore and a profile's run give the key-mismatch text, and the repository is
// left as it was.

#include "real_engine_fixture.hpp"

namespace hoardline::real_kopia {
namespace {

using test_support::write_bytes;

// One signed-in host meets a repository whose password is changed behind its back. A first backup
// makes the repository and yields the one snapshot id that later checks compare with. After the
// password change and a new sign-in, four commands in turn must end in the mismatch error. At the
// end the repository is opened with the new key and the catalogue is read, and both must still
// hold just that first id.
constexpr const char* KEY_MISMATCH = "REPOSITORY_KEY_MISMATCH: This backup repository cannot be decrypted with the "
                                     "current account key. No backup data was changed.";

class RealKeyMismatch : public RealEngineTest {};

TEST_F(RealKeyMismatch, ARepositoryUnderAnotherKeyGivesTheMismatchAndChangesNothing) {
    start_signed_in_host();
    const fs::path source = folder_.path() / "sources" / "album";
    write_bytes(source / "cover.txt", "front\n");
    auto backed_up = invoke_ok("cmd_backup_folder", {{"path", source.string()}, {"folder", "/"}});
    ASSERT_TRUE(backed_up) << backed_up.error().full_text();
    // Both the expected content at the end and, as its only element, the key the restore asks for.
    const std::set<std::string> before{backed_up->get<std::string>()};

    // The repository now opens only with another key; signing out and in again drops the program's connection.
    const std::string other_key(64, 'e');
    // From here on the repository opens with other_key, so the last look at it has to pass that
    // key to vault().
    auto changed = vault().write({"repository", "change-password", "--new-password=" + other_key});
    ASSERT_TRUE(changed) << changed.error().full_text();
    // The logout needs the token this step returns, so the two run in this order.
    auto preparation = invoke_ok("cmd_prepare_logout", Json::object());
    ASSERT_TRUE(preparation) << preparation.error().full_text();
    auto logout = invoke_ok("cmd_logout", {{"logoutToken", (*preparation)["token"]}});
    ASSERT_TRUE(logout) << logout.error().full_text();
    auto signed_in = test_support::sign_in(*host_, EMAIL, PASSWORD);
    ASSERT_TRUE(signed_in) << signed_in.error().full_text();

    // Two layers of result: the outer one fails when the command got no answer, the inner one
    // holds the program's own error. The test needs the first to succeed and the second to fail.
    auto warmed = invoke("cmd_warm_repository", Json::object());
    ASSERT_TRUE(warmed) << warmed.error().full_text();
    ASSERT_FALSE(warmed->has_value()) << warmed->value();
    EXPECT_EQ(warmed->error(), KEY_MISMATCH);

    // A new file gives the refused backup something it has not saved before.
    write_bytes(source / "back.txt", "rear\n");
    auto refused = invoke("cmd_backup_folder", {{"path", source.string()}, {"folder", "/"}});
    ASSERT_TRUE(refused) << refused.error().full_text();
    ASSERT_FALSE(refused->has_value()) << refused->value();
    EXPECT_EQ(refused->error(), KEY_MISMATCH);

    const fs::path destination = new_folder("restored");
    auto restore = invoke("cmd_restore_backup",
                          {{"key", *before.begin()}, {"filename", "album"}, {"destination", destination.string()}});
    ASSERT_TRUE(restore) << restore.error().full_text();
    ASSERT_FALSE(restore->has_value()) << restore->value();
    EXPECT_EQ(restore->error(), KEY_MISMATCH);
    EXPECT_TRUE(fs::is_empty(destination)) << "no partly restored folder";

    auto made = invoke_ok("cmd_create_profile", {{"name", "Album"},
                                                 {"sourcePath", source.string()},
                                                 {"schedule", nullptr},
                                                 {"retention", 0},
                                                 {"folder", nullptr},
                                                 {"vaultId", nullptr}});
    ASSERT_TRUE(made) << made.error().full_text();
    auto run = invoke("cmd_run_profile_backup", {{"profileId", (*made)["id"]}});
    ASSERT_TRUE(run) << run.error().full_text();
    ASSERT_FALSE(run->has_value()) << run->value();
    // Only the code at the start is compared here, where the three commands above must give the
    // whole text.
    EXPECT_TRUE(run->error().starts_with("REPOSITORY_KEY_MISMATCH: ")) << run->error();

    auto held = vault(other_key).snapshot_ids();
    ASSERT_TRUE(held) << held.error().full_text();
    EXPECT_EQ(*held, before);
    EXPECT_EQ(catalogue_ids(), before);
}

} // namespace
} // namespace hoardline::real_kopia
