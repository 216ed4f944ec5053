/*
 * Turns a connection test's findings into one JSON object, with the database names together under
 * a single key.
 */
#include "records/database_connection_result.hpp"

#include "common/json_writer.hpp"

namespace hoardline {

JsonValue database_connection_test_to_json(const DatabaseConnectionTest& test) {
    RecordWriter out;
    out.field("serverVersion", test.server_version).field("databases", test.databases);
    out.field("host", test.host).field("port", test.port);
    return std::move(out).value();
}

} // namespace hoardline
