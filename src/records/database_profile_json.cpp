#include "records/database_profile_json.hpp"

#include "common/json_writer.hpp"
#include "records/profile_plan_json.hpp"

namespace hoardline {

JsonValue database_profile_to_json(const DatabaseProfile& p) {
    RecordWriter out;
    out.field("id", p.id).field("name", p.name).field("connectionUrl", p.connection_url);
    out.field("dumpExecutable", p.dump_executable).field("clientExecutable", p.client_executable);
    out.field("selectionMode", p.selection_mode).field("databases", p.databases).field("tables", p.tables);
    out.field("includeNewDatabases", p.include_new_databases);
    out.field("includeCreateStatements", p.include_create_statements);
    out.field("includeUsersAndGrants", p.include_users_and_grants);
    write_profile_plan(out, p.plan, PlanKeys::CamelCase);
    out.field("createdAt", p.created_at).field("hasCredentials", p.has_credentials);
    return std::move(out).value();
}

std::string serialize_database_profile(const DatabaseProfile& profile) {
    return write_json(database_profile_to_json(profile));
}

} // namespace hoardline
