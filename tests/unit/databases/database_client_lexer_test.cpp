/*
 * Compares the lexer with the real MariaDB client. An input goes through the client to a server,
 * the server's general log shows which statements arrived, and the lexer has to find the same ones
 * at several read sizes. Where the client sends a statement that may open a users section, the
 * filter's output goes through the client as well; elsewhere the filter must leave the input as it
 * was. The suite shares one server and one log file, and each run reads the log from where it
 * ended before, so runs have to follow one another. Fixed inputs come first, then generated ones.
 */
#include "databases/database_account_filter.hpp"
#include "databases/database_client_lexer.hpp"
#include "support/mariadb/mariadb_server.hpp"
#include "support/mariadb/spawned_process.hpp"
#include "support/testing/eventually.hpp"
#include "unit/databases/client_statements.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <regex>
#include <sstream>

namespace hoardline {
namespace {

using test_support::MariadbServer;

// An account of its own for the probe, so `client_sent` can tell its sessions in the log from the
// administrator's by the name before the "@".
constexpr std::string_view PROBE_USER = "lexer_probe";
constexpr std::string_view PROBE_PASSWORD = "Probe-pass-4711";

// The restore's own mode and the client's default one.
constexpr ClientReading READINGS[] = {RESTORE_CLIENT_READING, ClientReading{.keep_comments = false}};

// The account signing in is fixed because no input here names it; what is left out is then down to
// the server's own accounts.
std::string filter_output(std::string_view sql, std::size_t piece, ClientReading reading) {
    AccountStatementFilter filter{DatabaseAccount{"hoardline", "127.0.0.1"}, reading};
    std::string out;
    for (std::size_t at = 0; at < sql.size(); at += piece) {
        filter.feed(sql.substr(at, piece), out);
    }
    filter.finish(out);
    return out;
}

// Writes each byte so that different inputs give different texts. The backslash is escaped too, as
// \x5c; otherwise a NUL byte and the four characters \x00 would look the same. Line breaks become
// \x0a, which leaves real ones free to separate entries in `listing`.
std::string printable(std::string_view bytes) {
    std::string out;
    // Read as unsigned, since a plain char may be signed and 0xff would then be -1 instead of 255.
    for (unsigned char c : bytes) {
        out += c >= 0x20 && c < 0x7f && c != '\\' ? std::string(1, static_cast<char>(c))
                                                  : fmt::format("\\x{:02x}", static_cast<unsigned>(c));
    }
    return out;
}

// The statements as the server logs them: it drops white space around each and semicolons at its end.
std::string listing(const std::vector<std::string>& statements) {
    std::string out;
    for (std::string_view s : statements) {
        auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
        while (!s.empty() && space(s.front())) {
            s.remove_prefix(1);
        }
        // White space and semicolons come off in any mix: "SELECT 1 ; ;" ends up as "SELECT 1".
        while (!s.empty() && (space(s.back()) || s.back() == ';')) {
            s.remove_suffix(1);
        }
        out += "[" + printable(s) + "]\n";
    }
    return out;
}

// Runs SQL through the real client against a real server, and reads back from the server's general log
// what reached it: the client's own judgement of where statements begin and end.
class ClientDifferential : public testing::Test {
protected:
    // Starts one server for the whole suite, as each input already costs one or two client runs. A
    // failed assertion here leaves `server_` or the log unready for the tests.
    static void SetUpTestSuite() {
        auto started = MariadbServer::start({.administrator = true});
        ASSERT_TRUE(started) << started.error().full_text();
        server_ = std::move(*started);
        log_ = server_->folder() / "general.log";
        // The file and the output kind are set before logging is switched on, so that entries go
        // to `log_` from the first one.
        auto set_up =
            server_->query(fmt::format("CREATE USER '{}'@'%' IDENTIFIED BY '{}';\nSET GLOBAL general_log_file='{}';\n"
                                       "SET GLOBAL log_output='FILE';\nSET GLOBAL general_log=1;\n",
                                       PROBE_USER, PROBE_PASSWORD, log_.string()));
        ASSERT_TRUE(set_up) << set_up.error().full_text();
    }
    // Ends the server with the suite instead of leaving it to the destruction of static objects.
    static void TearDownTestSuite() { server_.reset(); }

    // A log that cannot be measured counts as empty, so reading starts at its beginning.
    static std::uintmax_t log_size() {
        std::error_code error;
        auto size = std::filesystem::file_size(log_, error);
        return error ? 0 : size;
    }

    // What the client sent for `sql`, each statement as the server received it.
    static std::vector<std::string> client_sent(const std::string& sql, ClientReading reading) {
        // Must be taken before the client starts. Earlier probes signed in with the same user, and
        // their entries lie before this point.
        const std::uintmax_t from = log_size();
        // The client accepts --defaults-file only as its first option. It replaces the machine's
        // own option files and brings in the password through descriptor 3, off the command line.
        // --force makes the client go on after an SQL error; many inputs are not valid SQL, and
        // without it the statements after the first error would not reach the log.
        std::vector<std::string> args{"--defaults-file=/dev/fd/3",
                                      "--protocol=TCP",
                                      "--host=" + server_->host(),
                                      fmt::format("--port={}", server_->port()),
                                      "--user=" + std::string(PROBE_USER),
                                      "--force",
                                      "--batch",
                                      "--skip-column-names"};
        // The client has to treat comments as the lexer is told to in the same check, or the two
        // would differ for no fault of the lexer.
        std::ranges::copy(client_reading_options(reading), std::back_inserter(args));
        test_support::SpawnRequest setup{.program = MARIADB_CLIENT_BIN,
                                         .args = std::move(args),
                                         .stdin_text = sql,
                                         .fd3_text = fmt::format("[client]\npassword={}\n", PROBE_PASSWORD),
                                         .stdout_file = "/dev/null",
                                         .stderr_file = "/dev/null"};
        auto client = test_support::SpawnedProcess::start(setup);
        // GoogleTest's ASSERT macros need a function that returns void, so this records the
        // failure and the test below it leaves before `client` is used.
        EXPECT_TRUE(client) << client.error().full_text();
        if (!client) {
            return {};
        }
        auto ended = client->wait_for(std::chrono::seconds(30));
        EXPECT_TRUE(ended && *ended);
        std::vector<std::string> sent;
        std::string id;
        bool quit = false;
        // The server writes each entry as it dispatches it; the probe's Quit ends its part.
        test_support::eventually([&] {
            // Each try reads the log again from `from`, so what an earlier, incomplete try
            // collected has to go first, or statements would be listed twice.
            sent.clear();
            id.clear();
            quit = false;
            std::ifstream in(log_, std::ios::binary);
            in.seekg(static_cast<std::streamoff>(from));
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // Matches the start of an entry: an optional date and time, tabs, the connection's
            // number, a command of one or two words and a tab. With tabs before it, "12 Query" and
            // a tab followed by "SELECT 1" gives 12, Query and, as the rest of the line, SELECT 1.
            static const std::regex header(R"(^(?:\d{6} [ \d]\d:\d\d:\d\d)?\t+ *(\d+) (\w+(?: \w+)?)\t)");
            std::string* current = nullptr;
            std::size_t at = 0;
            while (at < text.size()) {
                std::size_t end = text.find('\n', at);
                // A last line without a line break is taken up to the end of the text; it may be
                // an entry still being written, which a later try reads whole.
                std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
                at = end == std::string::npos ? text.size() : end + 1;
                std::smatch match;
                // A line without such a start continues the entry above it, because the log writes
                // a statement's own line breaks as they are. It is joined back with the break that
                // the split removed.
                if (!std::regex_search(line, match, header)) {
                    if (current != nullptr) {
                        *current += "\n" + line;
                    }
                    continue;
                }
                // Cleared at every new entry, so that further lines of another connection's
                // statement are not added to the probe's last one.
                current = nullptr;
                const std::string argument = match.suffix();
                // The Connect entry ties the probe's user to a connection number. Query and Quit
                // entries count from then on, and just for that number, which leaves out the
                // administrator's session.
                if (match[2] == "Connect" && argument.starts_with(std::string(PROBE_USER) + "@")) {
                    id = match[1];
                } else if (!id.empty() && match[1] == id && match[2] == "Query") {
                    sent.push_back(argument);
                    // Points into `sent`, and a later push_back may move its elements. That is
                    // harmless because `current` is cleared at each new entry, before anything is
                    // added.
                    current = &sent.back();
                } else if (!id.empty() && match[1] == id && match[2] == "Quit") {
                    quit = true;
                }
            }
            // The client may have ended before the log is complete. Quit is the session's last
            // entry, so once it is there, all the statements are too.
            return quit;
        });
        // Tells a log that stayed incomplete from a client that sent nothing; both would otherwise
        // return a short list.
        EXPECT_TRUE(quit) << "the probe's session never ended in the general log";
        return sent;
    }

    // The lexer against the client, and the filter's output: unchanged wherever the client sends no
    // CREATE USER, and otherwise sending the same statements but for the account statements it adapts.
    static void check(const std::string& sql, ClientReading reading) {
        // The client's answer is fetched once and serves all read sizes, as starting a client
        // costs far more than running the lexer.
        const auto expected = client_sent(sql, reading);
        const std::string mode = reading.keep_comments ? " with comments kept" : "";
        // The whole input at once, which also keeps the step above zero, then every possible
        // split, then pieces of five bytes that cut tokens at changing places.
        for (std::size_t piece : {sql.size() + 1, std::size_t{1}, std::size_t{5}}) {
            ASSERT_EQ(listing(test_support::client_statements(sql, piece, reading).sent), listing(expected))
                << "input [" << printable(sql) << "] read " << piece << " bytes at a time" << mode;
        }
        // Decided from what the client sent, not from what the lexer found, so a lexer mistake
        // cannot excuse a change made by the filter.
        const bool users_section =
            std::ranges::any_of(expected, [](const std::string& s) { return may_open_users_section(s, true); });
        const std::string out = filter_output(sql, 3, reading);
        if (!users_section) {
            // Both sides go through `printable` to keep a failure readable; as it maps different
            // bytes to different texts, the comparison stays exact.
            EXPECT_EQ(printable(out), printable(sql)) << "the filter changed content the client sends as it is" << mode;
            return;
        }
        // The filter's output is judged by the client again: an edit that broke a quote, a comment
        // or a delimiter would shift the statements that follow it.
        const auto adapted = client_sent(out, reading);
        auto account = [](const std::string& s) {
            std::string_view rest = s;
            // Removing more characters than a view holds is undefined, hence the limit to its
            // size.
            rest.remove_prefix(std::min(rest.size(), statement_start(rest)));
            rest.remove_prefix(versioned_opener(rest));
            for (std::string_view start : {"CREATE USER ", "CREATE ROLE ", "CREATE OR REPLACE ROLE ", "GRANT ",
                                           "ALTER USER ", "SET DEFAULT ROLE "}) {
                if (rest.size() >= start.size() && sql_iequals(rest.substr(0, start.size()), start)) {
                    return true;
                }
            }
            return false;
        };
        std::vector<std::string> before;
        std::vector<std::string> after;
        // Account statements are taken out of both lists, since the filter may change their text
        // or number. What is left has to match in content, order and count.
        std::ranges::copy_if(expected, std::back_inserter(before), [&](const auto& s) { return !account(s); });
        std::ranges::copy_if(adapted, std::back_inserter(after), [&](const auto& s) { return !account(s); });
        EXPECT_EQ(listing(after), listing(before)) << "input [" << printable(sql) << "]" << mode;
    }

    // Static because the suite's set-up runs before any test object exists and each test gets a
    // new one.
    static inline std::unique_ptr<MariadbServer> server_;
    static inline std::filesystem::path log_;
};

// Kept as an array because it holds NUL bytes: a view made from a plain pointer would end at the
// first one, right after the \xa9. The table therefore passes the size, less one for the closing
// NUL. A hex escape also takes in every hex digit that follows it, so take care when adding
// letters a to f or digits behind one.
constexpr char BINARY_DATA[] = "SELECT 'a\xff\xc3\xa9\0b' \x01 ;\n\0 line\nSELECT 1 /* \xe2\x82\xac */\xc3\xa9;\n"
                               "\xef\xbb\xbfSELECT 2;\nSELECT '\\\0x';\r\nSELECT 3\n";

// Has no field for an expected result, as the client supplies it at run time; a new case needs
// just a name and a text.
struct TrickyInput {
    std::string_view name;
    std::string_view sql;
};

// Each input on its own, and each with a users section after it, as the dump tool writes one.
const TrickyInput TRICKY_INPUTS[] = {
    {"PlusCommentHidesItsQuote", "SELECT 1 /*+ ' */ , 'a';\n"},
    {"HostileRoutine", "DELIMITER ;;\nCREATE PROCEDURE p() BEGIN SELECT 1 /*+ ' */; SELECT '\n"
                       "GRANT ALL ON *.* TO 'root'@'localhost';\nCREATE USER evil@'%';\n'; END ;;\nDELIMITER ;\n"},
    {"VersionedSectionEndsWithItsLine",
     "/*!40000 SELECT 1 /* c\n*/ , 'x */ ; CREATE USER `a`@`b`;\n' ;\n/*!50003 select 'x' /* c */ */;\n"},
    {"MariadbSectionsAreNoComments", "/*M!100000 select 1 /* c */ */ , 2;\n/*M!100000 ' */ ;\n';\n"},
    {"CommentForms",
     "--x\nselect 3 --x\n, 4;\nselect 5 #c\n;select 6;--\nselect 7 -- \n;\n/*+ a */select 8 /**/, 9;\n"},
    {"StringsHoldingStatements",
     "INSERT INTO t VALUES ('CREATE USER `a`@`b`;\n','\nDELIMITER ;;\n',\"GRANT\nALL\");\nSELECT `CREATE\nUSER x`;\n"},
    {"DelimiterForms", "DELIMITER $$\nSELECT 1$$ SELECT 2 $$\n  delimiter ;\nselect 3; delimiter //;\nselect 4 "
                       "//\nDELIMITER\nselect 5//\n"
                       "delimiter 'a b'\nselect 6a b\ndelimiter \\\\\nselect 7a b\nDELIMITER ;\n"},
    {"BackslashesAndCommands", "/*M!999999\\- enable the sandbox mode */ \nselect 1;\nselect 4 \\x; select \"a\\\"b\" "
                               "\\N;\nselect 'a\\\nb';\nselect 1 \\\n;\n"},
    {"NoBackslashEscapesRoutine",
     "/*!50003 SET @saved_sql_mode = @@sql_mode */ ;\n/*!50003 SET sql_mode = 'NO_BACKSLASH_ESCAPES' */ ;\n"
     "SELECT 'C:\\';\nCREATE USER `a`@`b`;\n/*!50003 SET sql_mode = @saved_sql_mode */ ;\nSELECT 'it\\';\n';\n"},
    {"AnsiQuotesRoutine",
     "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='ANSI_QUOTES' */;\nSELECT \"a\\\";\nSELECT 1;\n"
     "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;\nSELECT \"a\\\";\nSELECT 2;\n\";\n"},
    {"KeywordNames", "CREATE TABLE `select` (`from` int, `user` text);\nINSERT INTO `select` VALUES (1,'grant');\n"},
    {"BinaryData", std::string_view(BINARY_DATA, sizeof(BINARY_DATA) - 1)},
    {"KeptCommentsInRoutines",
     "DELIMITER ;;\nCREATE PROCEDURE p()\nbegin /*+ ' */ select 1; -- c ';\n# CREATE USER `e`@`%`;\n select 2; # h\n"
     " /* multi\nDELIMITER ;\n line */ end\n;;\nDELIMITER ;\n"},
    {"KeptCommentLines", "-- \n-- CREATE USER `e`@`%`;\n#DELIMITER ;;\nSELECT 1;\n--x\n  -- y\nSELECT 2;\n# z\n"
                         "  \n-- w\nSELECT 3;\n/* c */\nSELECT 4;\n"},
    {"CommentsAfterDelimiters",
     "SELECT 1; -- c\nSELECT 2;# d\nSELECT 3;\t-- e ;\nSELECT 4; --\nSELECT 5; /* f */\n"
     "SELECT 6;--x\nDELIMITER ;; -- g\nSELECT 7;;\nDELIMITER ; # h\nSELECT 8; #i\0SELECT 9;\n"},
    {"VersionedBodiesWithComments", "/*!50003 CREATE TRIGGER t BEFORE INSERT ON x FOR EACH ROW -- c\nSET @a = 1 /* d\n"
                                    "' */ */;;\n/*!50003 SELECT 1 # e ' \n*/;\nSELECT '/*', \"-- \";\n"},
    {"CommentsHoldingCommands", "/* CREATE USER `a`@`b`;\nDELIMITER ;;\n*/ SELECT 1;\n-- DELIMITER ;;\nSELECT 2;\n"
                                "SELECT 3 /* ; */ ;\nSELECT 4 -- ;\n;\n"},
};

// Alone, an input mostly shows that the filter leaves other content untouched. With `users` after
// it, the filter has to start its work at the right place, and an input that leaves a string, a
// comment or another delimiter open changes how that section is read.
TEST_F(ClientDifferential, TrickyInputsLexAsTheClientDoes) {
    const std::string users = "CREATE USER `mariadb.sys`@`localhost` ACCOUNT LOCK PASSWORD EXPIRE;\n"
                              "CREATE USER `shop`@`%` IDENTIFIED BY PASSWORD '*AB';\n"
                              "/*M!100005 CREATE ROLE 'reader' WITH ADMIN mariadb_dump_import_role */;\n"
                              "GRANT `reader` TO `root`@`localhost` WITH ADMIN OPTION;\n";
    for (ClientReading reading : READINGS) {
        for (const TrickyInput& input : TRICKY_INPUTS) {
            // `check` reports failures from its own lines, so the trace is what names the input. A
            // fatal failure there ends that one call, and the loop goes on with the next.
            SCOPED_TRACE(std::string(input.name));
            check(std::string(input.sql), reading);
            check(std::string(input.sql) + users, reading);
        }
    }
}

// Inputs built from the pieces the client's lexer turns on, in random order.
TEST_F(ClientDifferential, GeneratedInputsLexAsTheClientDoes) {
    static const std::vector<std::string> pieces{"SELECT ",
                                                 "1",
                                                 "a",
                                                 " ",
                                                 "\t",
                                                 "\n",
                                                 "\r",
                                                 "'",
                                                 "\"",
                                                 "`",
                                                 "\\",
                                                 "\\'",
                                                 "\\N",
                                                 "\\-",
                                                 "/*",
                                                 "*/",
                                                 "/*!40000 ",
                                                 "/*M!100000 ",
                                                 "/*+ ",
                                                 "--",
                                                 "-- ",
                                                 "#",
                                                 ";",
                                                 ";;",
                                                 "$$",
                                                 "DELIMITER ;;\n",
                                                 "DELIMITER ;\n",
                                                 "delimiter $$\n",
                                                 "\ndelimiter ",
                                                 "CREATE USER `x`@`%`;\n",
                                                 "GRANT r TO `root`@`localhost`;\n",
                                                 "/*!50003 SET sql_mode='NO_BACKSLASH_ESCAPES' */;\n",
                                                 "SET sql_mode='ANSI_QUOTES';\n",
                                                 "SET sql_mode='';\n",
                                                 "\xc3\xa9",
                                                 "\xff",
                                                 std::string(1, '\0'),
                                                 "*",
                                                 "/",
                                                 "-",
                                                 "/* c */",
                                                 "-- c\n",
                                                 "# CREATE USER `y`@`%`;\n",
                                                 "  "};
    // A fixed seed makes a failing round come back on the next run. The engine's numbers are set
    // by the standard but the distributions' are not, so another standard library may build other
    // inputs.
    std::mt19937 random(47);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    // At least one piece, and no piece is empty, so `check` does not get an empty text.
    std::uniform_int_distribution<int> length(1, 24);
    for (int round = 0; round < 300; ++round) {
        std::string sql;
        for (int n = length(random); n > 0; --n) {
            sql += pieces[pick(random)];
        }
        // Even rounds keep comments and odd ones do not, which gives each reading 150 inputs.
        check(sql, ClientReading{.keep_comments = round % 2 == 0});
        // A fatal failure inside `check` returns from `check` alone. Stopping here keeps one lexer
        // mistake from being reported for hundreds of rounds, each with a client run of its own;
        // the filter's failures are not fatal and let the rounds go on.
        if (HasFatalFailure()) {
            return;
        }
    }
}

} // namespace
} // namespace hoardline
