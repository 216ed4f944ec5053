/*
 * Pins the JSON text of a database profile, whose keys are camelCase and whose nested plan is
 * written flat among them. Two records go through one test body: a base profile with empty lists
 * and unset optionals, and a changed copy that fills them. Since the whole string is compared, key
 * order counts as much as the values.
 */
#include "record_cases.hpp"
#include "records/database_profile_json.hpp"

namespace hoardline {
namespace {

using ProfileCase = record_cases::WriteCase<DatabaseProfile>;

class WriteDatabaseProfile : public testing::TestWithParam<ProfileCase> {};

TEST_P(WriteDatabaseProfile, WritesCamelCaseWithoutOwner) {
    EXPECT_EQ(serialize_database_profile(GetParam().record), GetParam().text);
}

// Designated initializers must follow the struct's declaration order, and members not named keep
// their defaults. That is how the empty lists, the two false include flags and the unset optionals
// reach the first case. The owner account is set but has no key in the expected text.
const DatabaseProfile ALL_DATABASES{
    .id = "d1",
    .owner_account = "a@example.com::service:42",
    .name = "Shop",
    .connection_url = "mysql://root@127.0.0.1:3306",
    .dump_executable = "/usr/bin/mariadb-dump",
    .client_executable = "/usr/bin/mariadb",
    .selection_mode = "all",
    .include_new_databases = true,
    .plan = {.retention = 7, .folder = "/Databases", .enabled = true, .schedule_state = "scheduled"},
    .created_at = "2026-03-01T10:00:00+00:00",
    .has_credentials = true};

// Flips each flag of the base record, so a serializer that wrote a constant or mixed up two flags
// with different values would fail one of the two cases.
DatabaseProfile selected_tables() {
    DatabaseProfile p = ALL_DATABASES;
    p.selection_mode = "tables";
    p.databases = {"shop"};
    p.tables = {"shop.orders", "shop.items"};
    p.include_new_databases = false;
    p.include_create_statements = true;
    p.include_users_and_grants = true;
    // Held as text, so it is written as a string with escaped quotes and not as an object.
    p.plan.schedule = R"({"times":["02:00"],"intervalDays":7})";
    // A negative retention passes through unchanged; the serializer must not clamp it or turn it
    // into an unsigned number.
    p.plan.retention = -5;
    p.plan.enabled = false;
    p.plan.last_run = "2026-03-01T02:00:00+01:00";
    p.plan.next_run = "2026-03-08T02:00:00+01:00";
    p.plan.retry_count = 2;
    p.plan.retry_at = "2026-03-01T02:10:00+01:00";
    p.plan.last_error = "Access denied";
    p.plan.last_error_code = "auth_failed";
    p.plan.schedule_state = "needs_attention";
    p.has_credentials = false;
    return p;
}

// Unset optionals appear as null and empty lists as [], so the set of keys is the same in both
// expected texts.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteDatabaseProfile,
    testing::Values(
        ProfileCase{"EmptyListsAndNullOptionals", ALL_DATABASES,
                    R"({"id":"d1","name":"Shop","connectionUrl":"mysql://root@127.0.0.1:3306",)"
                    R"("dumpExecutable":"/usr/bin/mariadb-dump","clientExecutable":"/usr/bin/mariadb",)"
                    R"("selectionMode":"all","databases":[],"tables":[],"includeNewDatabases":true,)"
                    R"("includeCreateStatements":false,"includeUsersAndGrants":false,"schedule":null,"retention":7,)"
                    R"("folder":"/Databases","enabled":true,"lastRun":null,"nextRun":null,"retryCount":0,)"
                    R"("retryAt":null,"lastError":null,"lastErrorCode":null,"scheduleState":"scheduled",)"
                    R"("createdAt":"2026-03-01T10:00:00+00:00","hasCredentials":true})"},
        ProfileCase{"EveryFieldSet", selected_tables(),
                    R"({"id":"d1","name":"Shop","connectionUrl":"mysql://root@127.0.0.1:3306",)"
                    R"("dumpExecutable":"/usr/bin/mariadb-dump","clientExecutable":"/usr/bin/mariadb",)"
                    R"("selectionMode":"tables","databases":["shop"],"tables":["shop.orders","shop.items"],)"
                    R"("includeNewDatabases":false,"includeCreateStatements":true,"includeUsersAndGrants":true,)"
                    R"("schedule":"{\"times\":[\"02:00\"],\"intervalDays\":7}","retention":-5,)"
                    R"("folder":"/Databases","enabled":false,"lastRun":"2026-03-01T02:00:00+01:00",)"
                    R"("nextRun":"2026-03-08T02:00:00+01:00","retryCount":2,"retryAt":"2026-03-01T02:10:00+01:00",)"
                    R"("lastError":"Access denied","lastErrorCode":"auth_failed","scheduleState":"needs_attention",)"
                    R"("createdAt":"2026-03-01T10:00:00+00:00","hasCredentials":false})"}),
    record_cases::CaseName{});

} // namespace
} // namespace hoardline
