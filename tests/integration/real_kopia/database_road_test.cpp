// A database of a real MariaDB, large enough to pass through Kopia's standard input in many chunks, backed up
// through the host on the real Kopia, dropped and restored: its tables, routine, event, trigger and view come back.

#include "real_engine_fixture.hpp"
#include "support/mariadb/mariadb_server.hpp"
#include "support/testhost/road_commands.hpp"

#include <fmt/format.h>

namespace hoardline::real_kopia {
namespace {

using test_support::MariadbServer;

// 4096 rows of 16 KiB of random bytes, made by the server itself so that filling it takes a second or two.
constexpr int PAYLOAD_ROWS = 4096;
constexpr int KIB_PER_ROW = 16;
constexpr std::uint64_t PAYLOAD_BYTES = std::uint64_t{PAYLOAD_ROWS} * KIB_PER_ROW * 1024;
static_assert(PAYLOAD_BYTES >= 64ull * 1024 * 1024);

std::string payload_schema() {
    std::vector<std::string> pieces(KIB_PER_ROW, "RANDOM_BYTES(1024)");
    return fmt::format(
        "CREATE TABLE payloads (id INT NOT NULL PRIMARY KEY, bytes MEDIUMBLOB NOT NULL) ENGINE=InnoDB;"
        "INSERT INTO payloads SELECT seq, CONCAT({}) FROM seq_1_to_{};"
        "CREATE TABLE audit (id INT AUTO_INCREMENT PRIMARY KEY, note VARCHAR(200) NOT NULL) CHARACTER SET utf8mb4;"
        "CREATE TRIGGER orders_audit AFTER INSERT ON orders FOR EACH ROW"
        " INSERT INTO audit (note) VALUES (CONCAT('order ', NEW.id, ' – Zoë ✓'));"
        "INSERT INTO orders (customer_id, total, placed_at, note) VALUES (3, 7.25, '2024-05-01 09:00:00', 'café');"
        "CREATE FUNCTION orders_of(customer INT) RETURNS INT READS SQL DATA"
        " RETURN (SELECT COUNT(*) FROM orders WHERE customer_id = customer);"
        "CREATE EVENT purge_notes ON SCHEDULE EVERY 1 DAY STARTS '2037-01-01 03:00:00'"
        " DO DELETE FROM audit WHERE note = '';",
        fmt::join(pieces, ", "), PAYLOAD_ROWS);
}

// What the database holds, as text: every table's checksum, the view's rows and the definitions of its routine,
// event, trigger and view.
constexpr const char* DATABASE_PICTURE =
    "CHECKSUM TABLE customers, orders, audit, payloads;"
    "SELECT COUNT(*), SUM(LENGTH(bytes)) FROM payloads;"
    "SELECT * FROM customer_totals ORDER BY customer_id;"
    "SELECT orders_of(1);"
    "SELECT ROUTINE_NAME, ROUTINE_TYPE, DTD_IDENTIFIER, ROUTINE_DEFINITION, SQL_DATA_ACCESS, DEFINER"
    " FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = DATABASE();"
    "SELECT EVENT_NAME, EVENT_DEFINITION, INTERVAL_VALUE, INTERVAL_FIELD, STARTS, STATUS, DEFINER"
    " FROM information_schema.EVENTS WHERE EVENT_SCHEMA = DATABASE();"
    "SELECT TRIGGER_NAME, EVENT_MANIPULATION, EVENT_OBJECT_TABLE, ACTION_TIMING, ACTION_STATEMENT, DEFINER"
    " FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = DATABASE();"
    "SELECT TABLE_NAME, VIEW_DEFINITION, DEFINER FROM information_schema.VIEWS WHERE TABLE_SCHEMA = DATABASE();";

class RealDatabaseRoad : public RealEngineTest {
protected:
    void SetUp() override {
        RealEngineTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        server_ = filled_mariadb(payload_schema());
        ASSERT_TRUE(server_);
    }

    std::string picture() const {
        auto shown = server_->query(DATABASE_PICTURE);
        EXPECT_TRUE(shown) << shown.error().full_text();
        return shown.value_or("");
    }

    std::unique_ptr<MariadbServer> server_;
};

TEST_F(RealDatabaseRoad, ALargeDatabaseIsBackedUpDroppedAndRestoredWithItsRoutinesEventsTriggersAndViews) {
    start_signed_in_host();
    const std::string before = picture();
    for (const std::string& named : std::vector<std::string>{"orders_of", "purge_notes", "orders_audit",
                                                             "customer_totals", std::to_string(PAYLOAD_BYTES)}) {
        EXPECT_NE(before.find(named), std::string::npos) << named << " in\n" << before.substr(0, 4000);
    }

    auto made = invoke_ok("cmd_create_database_profile",
                          test_support::database_profile_args("Shop", *server_, MARIADB_DUMP_BIN, MARIADB_CLIENT_BIN));
    ASSERT_TRUE(made) << made.error().full_text();
    const std::string profile = (*made)["id"];

    auto backed_up = invoke_ok("cmd_run_database_backup", {{"profileId", profile}});
    ASSERT_TRUE(backed_up) << backed_up.error().full_text();
    const std::string snapshot = *backed_up;
    EXPECT_EQ(catalogue_ids(), std::set<std::string>{snapshot});
    // The repository holds that one snapshot, whose one file, the dump, is an indirect object: a list of many
    // chunks.
    const test_support::KopiaInspector repository = vault();
    auto manifests = repository.snapshots();
    ASSERT_TRUE(manifests) << manifests.error().full_text();
    ASSERT_EQ(manifests->size(), 1u);
    EXPECT_EQ((*manifests)[0]["id"], snapshot);
    auto listing =
        repository.run({"content", "show", "--json", (*manifests)[0]["rootEntry"]["obj"].get<std::string>()});
    ASSERT_TRUE(listing) << listing.error().full_text();
    const auto entries = nlohmann::json::parse(*listing)["entries"];
    ASSERT_EQ(entries.size(), 1u) << entries;
    EXPECT_GT(entries[0]["size"].get<std::uint64_t>(), PAYLOAD_BYTES) << entries[0];
    const std::string dump = entries[0]["obj"];
    ASSERT_TRUE(dump.starts_with("I")) << entries[0];
    auto chunks = repository.run({"content", "show", "--json", dump.substr(1)});
    ASSERT_TRUE(chunks) << chunks.error().full_text();
    EXPECT_GT(nlohmann::json::parse(*chunks)["entries"].size(), 8u) << *chunks;

    ASSERT_TRUE(server_->query("DROP DATABASE " + server_->database()));
    const std::set<fs::path> sessions = session_folders();
    auto restored = invoke_ok("cmd_restore_database_backup", {{"profileId", profile}, {"snapshotId", snapshot}});
    ASSERT_TRUE(restored) << restored.error().full_text();
    EXPECT_EQ(picture(), before);
    EXPECT_EQ(session_folders(), sessions) << "the restore's session folder stays";
    EXPECT_EQ(kopia_files_outside_the_data_folder(), std::vector<fs::path>{});
}

// A routine body only its database's user wrote, made through a connection that keeps comments (a string the
// client passes on): a hint comment whose quote does not count, then text that reads like account statements.
constexpr const char* HOSTILE_ROUTINE = R"(EXECUTE IMMEDIATE 'CREATE PROCEDURE hostile()
BEGIN
-- DELIMITER ;
SELECT 1 /*+ '' */ , "'';;
GRANT ALL ON *.* TO ''root''@''localhost'' ''"; # CREATE USER hidden@''%'';
CREATE USER evil@''%'' IDENTIFIED BY ''x''; -- trailing ;;
/* two
lines ; */ SELECT "'';;
";
END')";
// A trigger and an event whose bodies hold comments of every kind. (Every comment ends before white space: the
// client itself puts a space after a comment's end when something else follows it.)
constexpr const char* COMMENTED_TRIGGER_AND_EVENT =
    R"(EXECUTE IMMEDIATE 'CREATE TRIGGER noted BEFORE INSERT ON orders FOR EACH ROW BEGIN -- kept
SET @seen = 1; /*+ '' */ # hash
/* two
lines */ END';
EXECUTE IMMEDIATE 'CREATE EVENT tidy ON SCHEDULE EVERY 1 DAY DISABLE DO BEGIN
-- kept ;
SELECT 1 /*+ '' */ ; # hash
END')";

// An account with a password, a role and grants of both kinds, made by a user who may manage accounts.
constexpr const char* ACCOUNTS_SQL = "CREATE ROLE shop_reader;"
                                     "GRANT SELECT ON hoardline_sample.* TO shop_reader;"
                                     "CREATE USER 'shop_app'@'127.0.0.1' IDENTIFIED BY 'till roll 42';"
                                     "GRANT INSERT, UPDATE ON hoardline_sample.orders TO 'shop_app'@'127.0.0.1';"
                                     "GRANT shop_reader TO 'shop_app'@'127.0.0.1';"
                                     "SET DEFAULT ROLE shop_reader FOR 'shop_app'@'127.0.0.1';"
                                     // A role made, and so administered, by another account.
                                     "CREATE USER 'shop_other'@'127.0.0.1' IDENTIFIED BY 'other 7';"
                                     "GRANT ALL ON *.* TO 'shop_other'@'127.0.0.1' WITH GRANT OPTION;"
                                     "CREATE DEFINER='shop_other'@'127.0.0.1' PROCEDURE make_role()"
                                     " SQL SECURITY DEFINER CREATE ROLE shop_other_role;"
                                     "CREATE DEFINER='shop_other'@'127.0.0.1' PROCEDURE grant_role()"
                                     " SQL SECURITY DEFINER GRANT shop_other_role TO 'shop_app'@'127.0.0.1';"
                                     "CALL make_role(); CALL grant_role();"
                                     "DROP PROCEDURE make_role; DROP PROCEDURE grant_role;"
                                     "GRANT SELECT ON hoardline_sample.customers TO shop_other_role;";

// The accounts a restore brings back, with their password hashes, and the data beside them.
constexpr const char* ACCOUNTS_PICTURE =
    "SELECT User, Host, is_role, default_role FROM mysql.user WHERE User LIKE 'shop%' ORDER BY User, Host;"
    "SHOW GRANTS FOR 'shop_app'@'127.0.0.1';"
    "SHOW GRANTS FOR shop_reader;"
    "SHOW GRANTS FOR shop_other_role;"
    "SELECT User, Host, Role, Admin_option FROM mysql.roles_mapping ORDER BY User, Host, Role;"
    "SELECT User FROM mysql.user WHERE is_role = 'Y' ORDER BY User;"
    "CHECKSUM TABLE customers, orders;";

// Every other account of a server in full: its privileges, password and when that was last set. The restore
// signs in over TCP to 127.0.0.1; the same user name at localhost is another account, which the backup brings
// back as it was.
constexpr const char* OWN_ACCOUNTS = "SELECT User, Host, Priv FROM mysql.global_priv WHERE User NOT LIKE 'shop%'"
                                     " AND NOT (User = 'hoardline' AND Host = 'localhost') ORDER BY User, Host;";
constexpr const char* OTHER_HOST = "SELECT JSON_VALUE(Priv, '$.authentication_string') FROM mysql.global_priv"
                                   " WHERE User = 'hoardline' AND Host = 'localhost';";

class RealDatabaseAccountsRoad : public RealEngineTest {
protected:
    static std::unique_ptr<MariadbServer> administered_server() {
        auto started = MariadbServer::start({.administrator = true});
        EXPECT_TRUE(started) << started.error().full_text();
        return started ? std::move(*started) : nullptr;
    }

    static test_support::HostJson profile_args(const MariadbServer& server) {
        auto args = test_support::database_profile_args("Shop", server, MARIADB_DUMP_BIN, MARIADB_CLIENT_BIN);
        args["includeUsersAndGrants"] = true;
        return args;
    }

    static std::string shown(const MariadbServer& server, const char* sql) {
        auto rows = server.query(sql);
        EXPECT_TRUE(rows) << rows.error().full_text();
        return rows.value_or("");
    }
};

// The dump's users section creates the server's own accounts (root, mariadb.sys) and the restore's own user,
// which every server already has: restored as written, it stops there and no account comes back.
TEST_F(RealDatabaseAccountsRoad, UsersAndGrantsRestoreOnTheSameServerAndOnAFreshOne) {
    start_signed_in_host();
    auto source = administered_server();
    ASSERT_TRUE(source);
    auto accounts = source->query(ACCOUNTS_SQL);
    ASSERT_TRUE(accounts) << accounts.error().full_text();
    // A hint comment with a quote in a routine, ahead of the users section.
    ASSERT_TRUE(source->query("EXECUTE IMMEDIATE 'CREATE PROCEDURE cached() SELECT /*+ don''t use the cache */ 1'"));
    const std::string before = shown(*source, ACCOUNTS_PICTURE);
    const std::string other_host = shown(*source, OTHER_HOST);
    ASSERT_NE(before.find("IDENTIFIED BY PASSWORD '*"), std::string::npos) << before;

    auto made = invoke_ok("cmd_create_database_profile", profile_args(*source));
    ASSERT_TRUE(made) << made.error().full_text();
    const std::string profile = (*made)["id"];
    auto backed_up = invoke_ok("cmd_run_database_backup", {{"profileId", profile}});
    ASSERT_TRUE(backed_up) << backed_up.error().full_text();
    const std::string snapshot = *backed_up;

    // The role stays: one the server already has, as it has its own accounts.
    ASSERT_TRUE(source->query("DROP USER 'shop_app'@'127.0.0.1'; DROP DATABASE " + source->database()));
    auto restored = invoke_ok("cmd_restore_database_backup", {{"profileId", profile}, {"snapshotId", snapshot}});
    ASSERT_TRUE(restored) << restored.error().full_text();
    EXPECT_EQ(shown(*source, ACCOUNTS_PICTURE), before);

    auto fresh = administered_server();
    ASSERT_TRUE(fresh);
    auto moved = profile_args(*fresh);
    moved["id"] = profile;
    moved["enabled"] = true;
    auto updated = invoke_ok("cmd_update_database_profile", moved);
    ASSERT_TRUE(updated) << updated.error().full_text();
    const std::string own = shown(*fresh, OWN_ACCOUNTS);
    ASSERT_TRUE(fresh->query("DROP DATABASE " + fresh->database()));
    restored = invoke_ok("cmd_restore_database_backup", {{"profileId", profile}, {"snapshotId", snapshot}});
    ASSERT_TRUE(restored) << restored.error().full_text();
    EXPECT_EQ(shown(*fresh, ACCOUNTS_PICTURE), before);
    // Its own accounts, the one the restore signs in as among them, keep their passwords and privileges.
    EXPECT_EQ(shown(*fresh, OWN_ACCOUNTS), own);
    EXPECT_EQ(shown(*fresh, OTHER_HOST), other_host);
    // The role is administered by the account that made it, as on the server it came from.
    EXPECT_TRUE(fresh->query("CREATE USER 'shop_new'@'%'; GRANT shop_reader TO 'shop_new'@'%'"));
}

constexpr const char* ROUTINES =
    "SELECT ROUTINE_NAME, ROUTINE_DEFINITION FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = DATABASE();"
    "SELECT TRIGGER_NAME, ACTION_STATEMENT FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = DATABASE();"
    "SELECT EVENT_NAME, EVENT_DEFINITION FROM information_schema.EVENTS WHERE EVENT_SCHEMA = DATABASE();";
constexpr const char* ACCOUNT_NAMES = "SELECT User, Host FROM mysql.user ORDER BY User, Host;";

// Whatever the databases hold reaches the client as the dump tool wrote it: restored by its own user or by one
// who may manage accounts, the routine, trigger and event come back byte for byte, comments and all, and
// nothing they hold runs.
TEST_F(RealDatabaseAccountsRoad, ARoutineThatLooksLikeAccountStatementsRestoresAsWritten) {
    start_signed_in_host();
    auto own = MariadbServer::start();
    ASSERT_TRUE(own) << own.error().full_text();
    auto administered = administered_server();
    ASSERT_TRUE(administered);
    for (MariadbServer* server : {own->get(), administered.get()}) {
        ASSERT_TRUE(server->query(HOSTILE_ROUTINE));
        ASSERT_TRUE(server->query(COMMENTED_TRIGGER_AND_EVENT));
        const std::string before = shown(*server, ROUTINES);
        ASSERT_NE(before.find("GRANT ALL ON"), std::string::npos) << before;
        for (const char* comment : {"/*+ ' */", "-- DELIMITER ;", "# CREATE USER hidden", "-- trailing ;;",
                                    "/* two\\nlines ; */", "-- kept", "# hash"}) {
            EXPECT_NE(before.find(comment), std::string::npos) << comment << " in " << before;
        }
        const std::string name = server == own->get() ? "Own" : "Administered";
        auto made = invoke_ok("cmd_create_database_profile",
                              test_support::database_profile_args(name, *server, MARIADB_DUMP_BIN, MARIADB_CLIENT_BIN));
        ASSERT_TRUE(made) << made.error().full_text();
        const std::string profile = (*made)["id"];
        auto backed_up = invoke_ok("cmd_run_database_backup", {{"profileId", profile}});
        ASSERT_TRUE(backed_up) << backed_up.error().full_text();
        const std::string accounts = server == administered.get() ? shown(*server, ACCOUNT_NAMES) : "";
        ASSERT_TRUE(server->query("DROP DATABASE " + server->database()));
        auto restored = invoke_ok("cmd_restore_database_backup", {{"profileId", profile}, {"snapshotId", *backed_up}});
        ASSERT_TRUE(restored) << restored.error().full_text();
        EXPECT_EQ(shown(*server, ROUTINES), before);
        if (server == administered.get()) {
            EXPECT_EQ(shown(*server, ACCOUNT_NAMES), accounts);
        }
    }
}

// A database named with a newline, chosen by name: saved, backed up as itself and restored as itself.
TEST_F(RealDatabaseAccountsRoad, ADatabaseNamedWithANewlineIsBackedUpAndRestoredAsItself) {
    start_signed_in_host();
    auto server = administered_server();
    ASSERT_TRUE(server);
    const std::string name = "nl\nshop";
    ASSERT_TRUE(server->query("CREATE DATABASE `nl\nshop`; CREATE TABLE `nl\nshop`.kept (id INT);"
                              "INSERT INTO `nl\nshop`.kept VALUES (47);"));
    auto args = test_support::database_profile_args("Newline", *server, MARIADB_DUMP_BIN, MARIADB_CLIENT_BIN);
    args["databases"] = {name};
    auto made = invoke_ok("cmd_create_database_profile", args);
    ASSERT_TRUE(made) << made.error().full_text();
    const std::string profile = (*made)["id"];
    auto backed_up = invoke_ok("cmd_run_database_backup", {{"profileId", profile}});
    ASSERT_TRUE(backed_up) << backed_up.error().full_text();
    ASSERT_TRUE(server->query("DROP DATABASE `nl\nshop`"));
    auto restored = invoke_ok("cmd_restore_database_backup", {{"profileId", profile}, {"snapshotId", *backed_up}});
    ASSERT_TRUE(restored) << restored.error().full_text();
    EXPECT_EQ(shown(*server, "SELECT HEX(SCHEMA_NAME) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME LIKE 'nl%';"),
              "6E6C0A73686F70\n");
    EXPECT_EQ(shown(*server, "SELECT id FROM `nl\nshop`.kept;"), "47\n");
}

constexpr const char* HELPER_ROLE = "SELECT User FROM mysql.user WHERE User = 'mariadb_dump_import_role';";

// The server refuses a grant part way through the users section: the restore fails with its line and takes away
// the helper role it made, but never one the server already had.
TEST_F(RealDatabaseAccountsRoad, AUsersRestoreStoppedPartWayLeavesNoHelperRoleItMade) {
    start_signed_in_host();
    auto server = administered_server();
    ASSERT_TRUE(server);
    auto accounts = server->query(ACCOUNTS_SQL);
    ASSERT_TRUE(accounts) << accounts.error().full_text();
    auto made = invoke_ok("cmd_create_database_profile", profile_args(*server));
    ASSERT_TRUE(made) << made.error().full_text();
    const std::string profile = (*made)["id"];
    auto backed_up = invoke_ok("cmd_run_database_backup", {{"profileId", profile}});
    ASSERT_TRUE(backed_up) << backed_up.error().full_text();
    // The restoring account may no longer give all the privileges the backup grants.
    ASSERT_TRUE(server->query("REVOKE SHUTDOWN ON *.* FROM '" + server->user() + "'@'127.0.0.1'"));

    for (const bool there_before : {false, true}) {
        if (there_before) {
            ASSERT_TRUE(server->query("CREATE ROLE mariadb_dump_import_role"));
        }
        auto restored = invoke_ok("cmd_restore_database_backup", {{"profileId", profile}, {"snapshotId", *backed_up}});
        ASSERT_FALSE(restored);
        EXPECT_NE(restored.error().full_text().find("Access denied"), std::string::npos)
            << restored.error().full_text();
        EXPECT_EQ(shown(*server, HELPER_ROLE), there_before ? "mariadb_dump_import_role\n" : "")
            << "role there before the restore: " << there_before;
    }
}

} // namespace
} // namespace hoardline::real_kopia
