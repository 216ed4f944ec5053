/*
 * Fixes the text that passes between database backups and the MariaDB tools: connection URLs,
 * selections of databases and tables, argument lists, the password option file and the tools'
 * output. Two parameterized suites run tables of cases in which a null error means the input must
 * be accepted and any other error must match word for word. The remaining tests compare whole
 * argument vectors, so the order of arguments counts as well as their presence. Tests of commands
 * start from the `profile` helper and change single fields before building. One test uses a real
 * server to show that unusual database names survive the trip.
 */
#include "databases/database_checks.hpp"
#include "databases/database_connection.hpp"
#include "databases/database_tool_command.hpp"
#include "databases/database_tool_runner.hpp"
#include "support/mariadb/mariadb_server.hpp"

#include <gtest/gtest.h>

namespace hoardline {
namespace {

using Args = std::vector<std::string>;

// A case with an error leaves the last three members at their defaults, since the test returns
// before it compares them.
struct UrlCase {
    const char* name;
    const char* text;
    const char* error; // nullptr: parses
    const char* user = "";
    const char* host = "";
    std::uint16_t port = 0;
};

class ConnectionUrl : public testing::TestWithParam<UrlCase> {};

TEST_P(ConnectionUrl, ParsesOrNamesTheFirstFault) {
    const UrlCase& c = GetParam();
    auto parsed = parse_connection_url(c.text);
    if (c.error != nullptr) {
        // The streamed host is read only when the assertion fails, which is exactly when `parsed`
        // holds a value; on the passing path there is nothing to dereference.
        ASSERT_FALSE(parsed) << parsed->host;
        EXPECT_EQ(parsed.error().message(), c.error);
        return;
    }
    ASSERT_TRUE(parsed) << parsed.error().full_text();
    EXPECT_EQ(parsed->user, c.user);
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->port, c.port);
}

// A port that does not fit 16 bits gets this general text too: 65536 is one more than the largest
// port.
constexpr const char* LOOK = "Connection string must look like mysql://username@127.0.0.1:3306";
constexpr const char* NO_PASSWORD =
    "Keep the password in the separate password field so it is never stored in the connection string";
// Covers both `?` and `#`, and a `?` with nothing after it is refused as well.
constexpr const char* NO_OPTIONS =
    "Connection options in the URL are not supported yet; enter host, username and port only";
// A lone trailing slash is not a path: `db.local/` parses, while `h/shop` is refused with this
// text.
constexpr const char* NO_PATH = "Choose databases after testing the connection instead of placing one in the URL";

INSTANTIATE_TEST_SUITE_P(
    Texts, ConnectionUrl,
    testing::Values(UrlCase{"Trimmed", "  mysql://root@127.0.0.1:3307  ", nullptr, "root", "127.0.0.1", 3307},
                    UrlCase{"DefaultPort", "mariadb://backup@127.0.0.1", nullptr, "backup", "127.0.0.1", 3306},
                    UrlCase{"CapitalScheme", "MYSQL://root@db.local/", nullptr, "root", "db.local", 3306},
                    UrlCase{"EscapedUserIsDecoded", "mysql://back%40up%20ops@h", nullptr, "back@up ops", "h", 3306},
                    UrlCase{"Ipv6", "mysql://root@[::1]:3306", nullptr, "root", "[::1]", 3306},
                    UrlCase{"PortTooLarge", "mysql://root@h:65536", LOOK},
                    UrlCase{"OtherScheme", "postgres://root@h",
                            "Connection string must start with mysql:// or mariadb://"},
                    UrlCase{"PasswordFirst", "mysql://:secret@h/db", NO_PASSWORD},
                    UrlCase{"EmptyPasswordIgnored", "mysql://root:@h", nullptr, "root", "h", 3306},
                    UrlCase{"LoneQuestionMark", "mysql://root@h?", NO_OPTIONS},
                    UrlCase{"Fragment", "mysql://root@h#x", NO_OPTIONS},
                    UrlCase{"Path", "mysql://root@h/shop", NO_PATH},
                    UrlCase{"NoUser", "mysql://h:3306", "Connection string must include a database username"}),
    [](const auto& info) { return std::string(info.param.name); });

// The parsed host still has the brackets that the URL syntax needs, but the tools take a bare
// address, so `[::1]` becomes `--host=::1`. The user is passed decoded, with its `@`. The timeout
// comes from the client's own list and is absent from the connection arguments compared first.
TEST(DatabaseCommandLines, Ipv6HostGoesWithoutBracketsAndTheClientAddsATimeout) {
    DatabaseConnection connection{"back@up", "[::1]", 3307};
    EXPECT_EQ(mysql_connection_args(connection),
              (Args{"--host=::1", "--port=3307", "--user=back@up", "--protocol=tcp"}));
    EXPECT_EQ(mysql_client_args(connection).back(), "--connect-timeout=5");
}

struct SelectionCase {
    const char* name;
    const char* mode;
    std::vector<std::string> databases;
    std::vector<std::string> tables;
    bool include_new;
    // As in the URL cases, nullptr means that the selection is accepted.
    const char* error;
};

class Selection : public testing::TestWithParam<SelectionCase> {};

constexpr const char* INVALID = "Database and table names contain an invalid value";

std::string repeated(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

constexpr const char* CHOOSE = "Choose every database, one or more databases, or tables from exactly one database";

// The message is read only on the refused path; an accepted status is merely tested for truth.
TEST_P(Selection, FollowsTheRules) {
    const SelectionCase& c = GetParam();
    Status valid = validate_database_selection(c.mode, c.databases, c.tables, c.include_new);
    if (c.error == nullptr) {
        EXPECT_TRUE(valid) << valid.error().message();
    } else {
        ASSERT_FALSE(valid);
        EXPECT_EQ(valid.error().message(), c.error);
    }
}

// Mode "all" may stand without names only when new databases are included; with neither, nothing
// would be chosen. Tables need exactly one database, and including new databases is refused in
// both other modes. The name with a NUL is built with an explicit length of 3, because a plain
// literal would end at the NUL and test the valid name "a". A tab is accepted in a database name
// but refused in a table name, and a newline is accepted inside a name but not at its end.
INSTANTIATE_TEST_SUITE_P(
    Rules, Selection,
    testing::Values(
        SelectionCase{"AllWithNewOnly", "all", {}, {}, true, nullptr},
        SelectionCase{"AllEmpty", "all", {}, {}, false, CHOOSE},
        SelectionCase{"DatabasesWithNew",
                      "databases",
                      {"shop"},
                      {},
                      true,
                      "Automatically include new databases is available with Every database"},
        SelectionCase{"TablesWithNew", "tables", {"shop"}, {"orders"}, true, CHOOSE},
        SelectionCase{"TablesOfTwoDatabases", "tables", {"a", "b"}, {"orders"}, false, CHOOSE},
        // Database names as the server takes them (checked against MariaDB 10.11).
        SelectionCase{"Name64Characters", "databases", {repeated("\u00e9", 64)}, {}, false, nullptr},
        SelectionCase{"Name65Characters", "databases", {std::string(65, 'x')}, {}, false, INVALID},
        SelectionCase{
            "NameWithNewlineTabAndBackslash", "databases", {"nl\nshop", "a\tb", "c\\d", " lead"}, {}, false, nullptr},
        SelectionCase{"NameWithNextLine", "databases", {"a\u0085b"}, {}, false, nullptr},
        SelectionCase{"EmptyName", "databases", {""}, {}, false, INVALID},
        SelectionCase{"NameWithNul", "databases", {std::string("a\0b", 3)}, {}, false, INVALID},
        SelectionCase{"NameEndingInSpace", "databases", {"shop "}, {}, false, INVALID},
        SelectionCase{"NameEndingInNewline", "databases", {"shop\n"}, {}, false, INVALID},
        SelectionCase{"NameWithFourByteCharacter", "databases", {"emoji\U0001F600"}, {}, false, INVALID},
        SelectionCase{"NameNotUtf8", "databases", {"bad\xff"}, {}, false, INVALID},
        // Table names keep their own rule.
        SelectionCase{"TableWithTab", "tables", {"shop"}, {"a\tb"}, false, INVALID},
        SelectionCase{"OtherMode", "some", {"shop"}, {}, false, CHOOSE}),
    [](const auto& info) { return std::string(info.param.name); });

// Fields that are not set here keep the profile's defaults, so tests switch on options such as
// `include_create_statements` themselves. The URL's host, port and user reappear in the expected
// arguments of the tests below.
DatabaseProfile profile(std::string mode, std::vector<std::string> databases, std::vector<std::string> tables) {
    DatabaseProfile p;
    p.connection_url = "mysql://backup@127.0.0.1:3307";
    p.dump_executable = "/bin/sh"; // any regular file: nothing is run without users and grants
    p.client_executable = "/bin/sh";
    p.selection_mode = std::move(mode);
    p.databases = std::move(databases);
    p.tables = std::move(tables);
    return p;
}

TEST(DatabaseCommandLines, ArgumentsByModeWithThePasswordKeptApart) {
    const Args connection{"--host=127.0.0.1", "--port=3307", "--user=backup", "--protocol=tcp"};
    const Args common{"--default-character-set=utf8mb4",
                      "--single-transaction",
                      "--quick",
                      "--hex-blob",
                      "--routines",
                      "--events",
                      "--triggers"};
    // Joins connection, common and mode arguments in the order the builder must produce. The
    // password must come back unchanged in its own member, with its quote unescaped, and the exact
    // comparison of `args` shows that it is not among them. `server` stands for the databases
    // found on the server, which matter in mode "all".
    auto expect = [&](const DatabaseProfile& p, const Args& server, const Args& tail) {
        auto built = build_dump_command(p, "pa\"ss", server, never_cancel());
        ASSERT_TRUE(built) << built.error().message();
        Args want = connection;
        want.insert(want.end(), common.begin(), common.end());
        want.insert(want.end(), tail.begin(), tail.end());
        EXPECT_EQ(built->args, want);
        EXPECT_EQ(built->password, "pa\"ss");
    };
    // Without `--databases` the tool reads the first name as the database and the rest as its
    // tables. The `--` ends the options, so a name that begins with a dash cannot be taken for
    // one.
    expect(profile("tables", {"shop"}, {"orders", "items"}), {}, {"--", "shop", "orders", "items"});
    DatabaseProfile all = profile("all", {}, {});
    all.include_new_databases = true;
    // With create statements wanted, `--no-create-db` is left out; the "databases" profile below
    // does not set this flag and gets the option.
    all.include_create_statements = true;
    expect(all, {"archive", "shop"}, {"--databases", "--", "archive", "shop"});
    // The names keep the order of the profile, "b" before "a", and are not sorted.
    expect(profile("databases", {"b", "a"}, {}), {}, {"--no-create-db", "--databases", "--", "b", "a"});

    // An empty server list has to be an error here, since the command would otherwise name no
    // database after `--databases`.
    auto none = build_dump_command(all, "", {}, never_cancel());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "No user databases were found to back up");
    DatabaseProfile gone = profile("databases", {"a"}, {});
    gone.dump_executable = "/nonexistent/mariadb-dump";
    EXPECT_EQ(build_dump_command(gone, "", {}, never_cancel()).error().message(),
              "DATABASE_TOOL_NOT_FOUND: The configured dump tool is no longer available at /nonexistent/mariadb-dump");
}

// The tool checks' own refusals carry their kind, which the scheduler stores as the run's failure code.
TEST(DatabaseCommandLines, ToolRefusalsCarryTheirKind) {
    DatabaseProfile gone = profile("databases", {"a"}, {});
    // Both paths are missing, so each builder has to report the tool it uses itself: the dump tool
    // for a backup, the client for a restore.
    gone.dump_executable = "/nonexistent/mariadb-dump";
    gone.client_executable = "/nonexistent/mariadb";
    EXPECT_EQ(build_dump_command(gone, "", {}, never_cancel()).error().kind(), ErrorKind::DatabaseToolMissing);
    const auto restore = build_restore_command(gone, "pw");
    ASSERT_FALSE(restore);
    EXPECT_EQ(restore.error().message(),
              "DATABASE_TOOL_NOT_FOUND: The configured restore tool is no longer available at /nonexistent/mariadb");
    EXPECT_EQ(restore.error().kind(), ErrorKind::DatabaseToolMissing);

    // A tool whose help lists no "--system=name" cannot export users and grants.
    DatabaseProfile grants = profile("databases", {"a"}, {});
    // This program exits with success whatever it is given, so a successful exit alone must not
    // count as support for the option.
    grants.dump_executable = "/bin/true";
    grants.include_users_and_grants = true;
    const auto dump = build_dump_command(grants, "", {}, never_cancel());
    ASSERT_FALSE(dump);
    EXPECT_EQ(dump.error().message(), "DATABASE_GRANTS_UNSUPPORTED: This dump tool cannot export users and grants. "
                                      "Choose a MariaDB tool bundle or turn that option off.");
    EXPECT_EQ(dump.error().kind(), ErrorKind::DatabaseGrantsUnsupported);
    // The connection check gives the same kind but a shorter message, without the advice on what
    // to change. This test starts no server, so the refusal must come from the tool alone.
    const auto checked =
        profile_connection_check_task("/bin/true", "mysql://backup@127.0.0.1:3307", "", "/bin/true", true);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), "DATABASE_GRANTS_UNSUPPORTED: This dump tool cannot export users and grants");
    EXPECT_EQ(checked.error().kind(), ErrorKind::DatabaseGrantsUnsupported);
}

// A dump of single tables contains no statement that selects a database, so the client needs
// `--database=shop` to know where they go. The table names are not passed on; the SQL itself
// carries them.
TEST(DatabaseCommandLines, TablesGoIntoTheirDatabase) {
    auto built = build_restore_command(profile("tables", {"shop"}, {"orders"}), "pw");
    ASSERT_TRUE(built) << built.error().message();
    EXPECT_EQ(built->args,
              (Args{"--host=127.0.0.1", "--port=3307", "--user=backup", "--protocol=tcp", "--connect-timeout=5",
                    "--binary-mode=1", "--default-character-set=utf8mb4", "--comments", "--database=shop"}));
    EXPECT_EQ(built->password, "pw");
}

// Each line holds one name as pairs of hex digits, so `6E6C0A73686F70` yields "nl", a newline and
// "shop" without splitting the name. Blank lines and carriage returns are skipped. "Mysql" stays
// because the system names are compared with case. The last two lines are dropped: "shop" is not
// hex, and `6E6C0` has an odd number of digits.
TEST(DatabaseCommandLines, DecodesNamesAndSkipsTheSystemDatabasesExactly) {
    // sys, mysql, information_schema, performance_schema, Mysql, "nl\nshop", "a\tb\\c", then no name.
    EXPECT_EQ(user_databases("737973\r\n6D7973716C\n\n696E666F726D6174696F6E5F736368656D61\n"
                             "706572666F726D616E63655F736368656D61\n4D7973716C\n6E6C0A73686F70\n\n"
                             "6109625C63\nshop\n6E6C0\n"),
              (Args{"Mysql", "nl\nshop", "a\tb\\c"}));
}

// The client's --batch lines split a name holding a newline in two: the connection test lists it as itself.
TEST(DatabaseDiscovery, NamesWithNewlinesTabsAndBackslashesAreListedAsThemselves) {
    auto server = test_support::MariadbServer::start({.administrator = true});
    ASSERT_TRUE(server) << server.error().full_text();
    // C++ turns the escapes into a real newline, a real tab and one backslash before the server
    // sees them; inside backticks the server takes the backslash literally.
    ASSERT_TRUE((*server)->query("CREATE DATABASE `nl\nshop`; CREATE DATABASE `tab\tand\\slash`;"));
    auto test = test_database_connection(
        fmt::format("mysql://{}@{}:{}", (*server)->user(), (*server)->host(), (*server)->port()), (*server)->password(),
        MARIADB_CLIENT_BIN, never_cancel());
    ASSERT_TRUE(test) << test.error().full_text();
    // `hoardline_sample` is not created by this test but is already on the server; the system
    // databases must be missing from the list.
    EXPECT_EQ(test->databases, (Args{"hoardline_sample", "nl\nshop", "tab\tand\\slash"}));
}

// Standard error is consulted only when standard output has nothing but white space. The chosen
// line is trimmed and cut to 600 characters. In the last case each stray `\xC3` byte is replaced
// by a three-byte character, so 600 characters come to 1800 bytes, which shows that the cut does
// not count bytes.
TEST(DatabaseCommandLines, LastLineOfStdoutThenStderrThenFallback) {
    EXPECT_EQ(tool_output_message({"a\n\nb  \n", "x\n", 1}, "f"), "b");
    EXPECT_EQ(tool_output_message({" \n\t", "e1\ne2\r\n", 1}, "f"), "e2");
    EXPECT_EQ(tool_output_message({"", "", 1}, "fallback"), "fallback");
    EXPECT_EQ(tool_output_message({std::string(700, 'z'), "", 1}, "f"), std::string(600, 'z'));
    EXPECT_EQ(tool_output_message({"", std::string(700, '\xC3'), 1}, "f").size(), 600u * 3);
}

// The quotes keep the `#` from starting a comment in the option file. A newline in the password
// must become a backslash and an "n", as a real one would end the line, and the backslash itself
// is doubled so that it reads back as one.
TEST(DatabaseCommandLines, QuotesAndEscapesTheValue) {
    EXPECT_EQ(password_option_text("a\"b\\c\nd#e"), "[client]\npassword=\"a\\\"b\\\\c\\nd#e\"\n");
}

} // namespace
} // namespace hoardline
