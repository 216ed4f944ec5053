/*
 * Pins the JSON written for the list of found database tools and for the result of a connection
 * test. Both converters return a JSON value, which write_json turns into the text that is
 * compared, so the tests cover key order and string escaping together.
 */
#include "common/json_writer.hpp"
#include "records/database_connection_result.hpp"
#include "records/database_tool.hpp"

#include <gtest/gtest.h>

namespace hoardline {
namespace {

TEST(DatabaseToolsJson, NoPairFoundIsAnEmptyArray) {
    EXPECT_EQ(write_json(database_tools_to_json({})), "[]");
}

TEST(DatabaseToolsJson, WritesEveryKeyInOrderWithEscapedPaths) {
    const std::vector<DatabaseTool> tools = {
        {"0123456789abcdef", "MariaDB 10.11 (/usr/bin)", "MariaDB", "10.11.6-MariaDB", "/usr/bin/mariadb-dump",
         "/usr/bin/mariadb", true},
        {"fedcba9876543210", "MySQL", "MySQL", "unknown", R"(C:\Program Files\MySQL\bin\mysqldump.exe)",
         R"(C:\Program Files\MySQL\bin\mysql.exe)", false},
    };
    // The first piece needs the j delimiter because the label ends in a parenthesis followed by a
    // quote, which would close a plain raw string early. Each single backslash of the Windows
    // paths must come out doubled.
    EXPECT_EQ(write_json(database_tools_to_json(tools)),
              R"j([{"id":"0123456789abcdef","label":"MariaDB 10.11 (/usr/bin)","vendor":"MariaDB",)j"
              R"("version":"10.11.6-MariaDB","dumpExecutable":"/usr/bin/mariadb-dump",)"
              R"("clientExecutable":"/usr/bin/mariadb","supportsUserGrants":true},)"
              R"({"id":"fedcba9876543210","label":"MySQL","vendor":"MySQL","version":"unknown",)"
              R"("dumpExecutable":"C:\\Program Files\\MySQL\\bin\\mysqldump.exe",)"
              R"("clientExecutable":"C:\\Program Files\\MySQL\\bin\\mysql.exe","supportsUserGrants":false}])");
}

TEST(DatabaseConnectionTestJson, WritesPortAsNumberAndDatabasesAsArray) {
    EXPECT_EQ(write_json(database_connection_test_to_json({"10.11.6-MariaDB", {"shop", "wiki"}, "127.0.0.1", 3306})),
              R"({"serverVersion":"10.11.6-MariaDB","databases":["shop","wiki"],"host":"127.0.0.1","port":3306})");
    // 65535 is the highest port number, and a server without databases gives [] and not null.
    EXPECT_EQ(write_json(database_connection_test_to_json({"8.0.36", {}, "db.local", 65535})),
              R"({"serverVersion":"8.0.36","databases":[],"host":"db.local","port":65535})");
}

} // namespace
} // namespace hoardline
