/*
 * Runs dump text through the account filter and compares the output byte for byte with the
 * expected text. Each case is read in three ways: whole, one byte at a time and seven at a time,
 * with a new filter for each, since the filter carries its state from one `feed` to the next. That
 * state covers an unfinished statement, the delimiter, the SQL mode and whether the users section
 * has begun, so what a case expects of one statement can depend on those before it.
 */
#include "databases/database_account_filter.hpp"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <string_view>

namespace hoardline {
namespace {

// Everything at once, then one byte at a time: a statement split anywhere across reads reads the same.
std::string filtered(std::string_view sql, std::size_t piece, const DatabaseAccount& restoring) {
    // Made anew for each run, so that a delimiter or SQL mode set by one run cannot leak into the
    // next.
    AccountStatementFilter filter{restoring};
    std::string out;
    // `piece` has to be above zero for the loop to end. An empty text feeds nothing and goes
    // straight to `finish`.
    for (std::size_t at = 0; at < sql.size(); at += piece) {
        filter.feed(sql.substr(at, piece), out);
    }
    // Must come after the last piece and append to the same `out`. It is the one call that tells
    // the filter no more input follows, which settles a last statement without a delimiter, such
    // as a closing "CREATE USER `a`@`b`".
    filter.finish(out);
    return out;
}

// The texts are views of string literals, which live as long as the program, so a case can be
// copied without owning them. Cases that depend on who signs in give a fourth value; the others
// run with a default account.
struct FilterCase {
    // Also becomes the end of the GoogleTest name, so it has to be unique within the table and
    // hold no spaces or punctuation.
    std::string_view name;
    // What counts as a statement depends on everything before it. Under NO_BACKSLASH_ESCAPES the
    // text 'C:\' is a closed string, so the CREATE USER on the next line is a statement and gets
    // rewritten. Once the saved mode is back, 'it\' leaves its string open, and the same words on
    // the next line are data that must pass unchanged. In the same way, a single semicolon ends
    // nothing while the delimiter is two of them.
    std::string_view sql;
    std::string_view expected;
    // The account the restore signs in as.
    DatabaseAccount restoring = {};
};

// Lets GoogleTest show a case by its name instead of its raw bytes.
void PrintTo(const FilterCase& c, std::ostream* os) {
    *os << c.name;
}

class AccountFilter : public testing::TestWithParam<FilterCase> {};

// The first CREATE USER that is a statement of its own opens the users section; a GRANT or CREATE
// ROLE before it passes as it is. From there CREATE USER gains IF NOT EXISTS, and CREATE ROLE
// becomes CREATE OR REPLACE ROLE, losing an IF NOT EXISTS it had. Statements for the server's own
// accounts and for the account signing in are left out. Name and host both count, case included:
// `mysql`@`localhost` goes, while `mysql`@`%` and `Root`@`localhost` stay.
TEST_P(AccountFilter, RewritesOnlyTopLevelAccountStatements) {
    const FilterCase& c = GetParam();
    // Size plus one gives the whole text in a single read and stays above zero for an empty text.
    // One byte splits at every possible place, inside keywords, quotes and comment marks. Seven
    // mixes pieces that hold several tokens with cuts in the middle of one.
    for (std::size_t piece : {c.sql.size() + 1, std::size_t{1}, std::size_t{7}}) {
        // The piece size goes into the message because a case that fails at one size and passes at
        // another points to state lost between reads.
        EXPECT_EQ(filtered(c.sql, piece, c.restoring), c.expected) << "read " << piece << " bytes at a time";
    }
}

// What the dump tool writes for its users section, and everything around it that looks alike but is not a
// statement of its own.
INSTANTIATE_TEST_SUITE_P(
    DumpText, AccountFilter,
    testing::Values(
        FilterCase{"AccountsGainIfNotExistsAndRolesAreMadeAnew",
                   "CREATE USER `shop`@`%` IDENTIFIED BY PASSWORD '*AB';\n"
                   "/*M!100005 CREATE ROLE 'reader' WITH ADMIN mariadb_dump_import_role */;\n"
                   "CREATE ROLE IF NOT EXISTS mariadb_dump_import_role;\n"
                   "CREATE USER IF NOT EXISTS `app`@`10.0.0.%`;\n",
                   "CREATE USER IF NOT EXISTS `shop`@`%` IDENTIFIED BY PASSWORD '*AB';\n"
                   "/*M!100005 CREATE OR REPLACE ROLE 'reader' WITH ADMIN mariadb_dump_import_role */;\n"
                   "CREATE OR REPLACE ROLE mariadb_dump_import_role;\n"
                   "CREATE USER IF NOT EXISTS `app`@`10.0.0.%`;\n"},
        FilterCase{"TheServersOwnAccountsAreLeftOut",
                   "CREATE USER `mariadb.sys`@`localhost` ACCOUNT LOCK PASSWORD EXPIRE;\n"
                   "CREATE USER `root`@`::1`;\n"
                   "CREATE USER `mysql`@`localhost` IDENTIFIED VIA unix_socket;\n"
                   "GRANT SELECT, DELETE ON `mysql`.`global_priv` TO `mariadb.sys`@`localhost`;\n"
                   "GRANT PROXY ON ``@`%` TO `root`@`localhost` WITH GRANT OPTION;\n"
                   "/*M!100005 GRANT 'reader' TO 'root'@'localhost' WITH ADMIN OPTION */;\n"
                   "/*M!100005 SET DEFAULT ROLE NONE FOR 'root'@'127.0.0.1' */;\n"
                   "/*!80001 ALTER USER 'mysql'@'localhost' DEFAULT ROLE NONE */;\n"
                   "GRANT SELECT ON `shop`.* TO `reader`;\n"
                   "GRANT `reader` TO `shop`@`%`;\n"
                   "GRANT mariadb_dump_import_role TO CURRENT_USER();\n",
                   "\n\n\n\n\n"
                   "/*M!100005 GRANT 'reader' TO 'root'@'localhost' WITH ADMIN OPTION */;\n"
                   "\n\n"
                   "GRANT SELECT ON `shop`.* TO `reader`;\n"
                   "GRANT `reader` TO `shop`@`%`;\n"
                   "GRANT mariadb_dump_import_role TO CURRENT_USER();\n"},
        FilterCase{"SameNamesElsewhereAreAccountsOfTheirOwn",
                   "CREATE USER `mysql`@`%`;\nCREATE USER `Root`@`localhost`;\nGRANT USAGE ON *.* TO `root`;\n",
                   "CREATE USER IF NOT EXISTS `mysql`@`%`;\nCREATE USER IF NOT EXISTS `Root`@`localhost`;\n"
                   "GRANT USAGE ON *.* TO `root`;\n"},
        FilterCase{"RowsAndCommentsAreNotStatements",
                   "INSERT INTO `t` VALUES (1,'x\\';\nCREATE USER `a`@`b`;\n'),(2,\"\nGRANT ALL ON *.* TO "
                   "`root`@`localhost`;\");\n"
                   "-- CREATE USER `c`@`d`;\n"
                   "/* a comment\nCREATE USER `e`@`f`;\n*/ SELECT 1;\n"
                   "# CREATE USER `g`@`h`;\n"
                   "SELECT 1 /* ; */, `q\n`;\nCREATE USER `i`@`j`;\n",
                   "INSERT INTO `t` VALUES (1,'x\\';\nCREATE USER `a`@`b`;\n'),(2,\"\nGRANT ALL ON *.* TO "
                   "`root`@`localhost`;\");\n"
                   "-- CREATE USER `c`@`d`;\n"
                   "/* a comment\nCREATE USER `e`@`f`;\n*/ SELECT 1;\n"
                   "# CREATE USER `g`@`h`;\n"
                   "SELECT 1 /* ; */, `q\n`;\nCREATE USER IF NOT EXISTS `i`@`j`;\n"},
        FilterCase{"RoutineBodiesUnderTheirOwnDelimiter",
                   "DELIMITER ;;\nCREATE PROCEDURE p() BEGIN SELECT 1;\nCREATE USER `a`@`b`;\nEND ;;\nDELIMITER ;\n"
                   "CREATE USER `c`@`d`;\n",
                   "DELIMITER ;;\nCREATE PROCEDURE p() BEGIN SELECT 1;\nCREATE USER `a`@`b`;\nEND ;;\nDELIMITER ;\n"
                   "CREATE USER IF NOT EXISTS `c`@`d`;\n"},
        FilterCase{"BackslashesFollowTheSqlModeTheDumpSets",
                   "/*!50003 SET @saved_sql_mode       = @@sql_mode */ ;\n"
                   "/*!50003 SET sql_mode              = 'NO_BACKSLASH_ESCAPES' */ ;\n"
                   "SELECT 'C:\\';\nCREATE USER `a`@`b`;\n"
                   "/*!50003 SET sql_mode              = @saved_sql_mode */ ;\n"
                   "SELECT 'it\\';\nCREATE USER `c`@`d`;\n';\n",
                   "/*!50003 SET @saved_sql_mode       = @@sql_mode */ ;\n"
                   "/*!50003 SET sql_mode              = 'NO_BACKSLASH_ESCAPES' */ ;\n"
                   "SELECT 'C:\\';\nCREATE USER IF NOT EXISTS `a`@`b`;\n"
                   "/*!50003 SET sql_mode              = @saved_sql_mode */ ;\n"
                   "SELECT 'it\\';\nCREATE USER `c`@`d`;\n';\n"},
        FilterCase{"AnsiQuotesEndDoubleQuotesAtTheFirstQuote",
                   "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='ORACLE' */;\n"
                   "SELECT \"a\\\";\nCREATE USER `a`@`b`;\n"
                   "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;\n"
                   "SELECT \"a\\\";\nCREATE USER `c`@`d`;\n\";\n",
                   "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='ORACLE' */;\n"
                   "SELECT \"a\\\";\nCREATE USER IF NOT EXISTS `a`@`b`;\n"
                   "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;\n"
                   "SELECT \"a\\\";\nCREATE USER `c`@`d`;\n\";\n"},
        FilterCase{
            "StatementsWhereverTheClientStartsOne",
            "SELECT 1; CREATE USER `a`@`b`;\nSELECT 2\nGRANT\n;\n  CREATE USER `c`@`d`;\nCREATE USERS;\n",
            "SELECT 1; CREATE USER IF NOT EXISTS `a`@`b`;\nSELECT 2\nGRANT\n;\n  CREATE USER IF NOT EXISTS `c`@`d`;\n"
            "CREATE USERS;\n"},
        // Before the users section, the databases' own content passes unchanged, however it looks.
        FilterCase{"NothingBeforeTheUsersSectionIsTouched",
                   "GRANT ALL ON *.* TO `root`@`localhost`;\nCREATE ROLE `r`;\nCREATE USER `a`@`b`;\n"
                   "GRANT ALL ON *.* TO `root`@`localhost`;\n",
                   "GRANT ALL ON *.* TO `root`@`localhost`;\nCREATE ROLE `r`;\nCREATE USER IF NOT EXISTS `a`@`b`;\n\n"},
        // A plain comment's quotes do not count, so a routine body stays one string to the client.
        FilterCase{"HintCommentsHideTheirQuotes",
                   "DELIMITER ;;\nCREATE PROCEDURE p() BEGIN SELECT 1 /*+ ' */; SELECT '\n"
                   "GRANT ALL ON *.* TO 'root'@'localhost';\nCREATE USER evil@'%';\n'; END ;;\nDELIMITER ;\n"
                   "CREATE USER `mariadb.sys`@`localhost`;\n",
                   "DELIMITER ;;\nCREATE PROCEDURE p() BEGIN SELECT 1 /*+ ' */; SELECT '\n"
                   "GRANT ALL ON *.* TO 'root'@'localhost';\nCREATE USER evil@'%';\n'; END ;;\nDELIMITER ;\n\n"},
        // The client ends a /*! section with its line: a /* comment on the next line ends at its first */.
        FilterCase{"VersionedSectionsEndWithTheirLine",
                   "/*!40000 SELECT 1 /* c\n*/ , 'x */ ; CREATE USER `a`@`b`;\n' ;\n",
                   "/*!40000 SELECT 1 /* c\n*/ , 'x */ ; CREATE USER `a`@`b`;\n' ;\n"},
        FilterCase{"TheRestoresOwnAccountIsLeftAsItIs",
                   "CREATE USER `backup`@`127.0.0.1` IDENTIFIED BY PASSWORD '*AB';\n"
                   "CREATE USER `backup`@`%` IDENTIFIED BY PASSWORD '*CD';\n"
                   "GRANT ALL PRIVILEGES ON *.* TO `backup`@`127.0.0.1` IDENTIFIED BY PASSWORD '*AB';\n"
                   "GRANT SELECT ON `shop`.* TO `backup`@`%`;\n",
                   "\nCREATE USER IF NOT EXISTS `backup`@`%` IDENTIFIED BY PASSWORD '*CD';\n\n"
                   "GRANT SELECT ON `shop`.* TO `backup`@`%`;\n",
                   {"backup", "127.0.0.1"}},
        // Roles are made anew, administered by the dump's helper role while their grants go in; their
        // administrators stay where every server has them.
        FilterCase{"RolesAreMadeAnewAndKeepTheirAdministrators",
                   "CREATE USER `a`@`%`;\n"
                   "CREATE ROLE IF NOT EXISTS mariadb_dump_import_role;\n"
                   "/*!80001 CREATE ROLE 'reader' */;\n"
                   "/*M!100005 CREATE ROLE 'reader' WITH ADMIN mariadb_dump_import_role */;\n"
                   "/*M!100005 GRANT 'reader' TO 'root'@'localhost' WITH ADMIN OPTION */;\n"
                   "GRANT `reader` TO `root`@`localhost` WITH ADMIN OPTION;\n"
                   "GRANT `reader` TO `backup`@`10.0.0.2` WITH ADMIN OPTION;\n"
                   "GRANT `reader` TO `root`@`127.0.0.1` WITH ADMIN OPTION;\n"
                   "GRANT `reader` TO `root`@`localhost`;\n"
                   "GRANT SELECT ON `shop`.* TO `root`@`localhost` WITH GRANT OPTION;\n",
                   "CREATE USER IF NOT EXISTS `a`@`%`;\n"
                   "CREATE OR REPLACE ROLE mariadb_dump_import_role;\n"
                   "/*!80001 CREATE OR REPLACE ROLE 'reader' */;\n"
                   "/*M!100005 CREATE OR REPLACE ROLE 'reader' WITH ADMIN mariadb_dump_import_role */;\n"
                   "/*M!100005 GRANT 'reader' TO 'root'@'localhost' WITH ADMIN OPTION */;\n"
                   "GRANT `reader` TO `root`@`localhost` WITH ADMIN OPTION;\n"
                   "GRANT `reader` TO `backup`@`10.0.0.2` WITH ADMIN OPTION;\n\n\n\n",
                   {"backup", "10.0.0.2"}},
        // The client runs what is left at the end of its input as one more statement.
        FilterCase{"ALastStatementWithoutDelimiter", "SELECT 1;\nCREATE USER `a`@`b`",
                   "SELECT 1;\nCREATE USER IF NOT EXISTS `a`@`b`"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace hoardline
