#include "databases/databases_registration.hpp"

#include "databases/database_backup_run.hpp"
#include "databases/database_profile_commands.hpp"
#include "databases/database_restore.hpp"
#include "databases/database_tool_commands.hpp"

#include <tuple>

namespace hoardline {
namespace {

struct TestConnectionArgs {
    std::string connection_url;
    std::optional<std::string> password;
    std::string dump_executable;
    std::string client_executable;
    std::optional<std::string> profile_id;
    static constexpr std::tuple FIELDS{arg("connectionUrl", &TestConnectionArgs::connection_url),
                                       arg("password", &TestConnectionArgs::password),
                                       arg("dumpExecutable", &TestConnectionArgs::dump_executable),
                                       arg("clientExecutable", &TestConnectionArgs::client_executable),
                                       arg("profileId", &TestConnectionArgs::profile_id)};
};

struct ListTablesArgs {
    std::string connection_url;
    std::optional<std::string> password;
    std::string client_executable;
    std::optional<std::string> profile_id;
    std::string database;
    static constexpr std::tuple FIELDS{
        arg("connectionUrl", &ListTablesArgs::connection_url), arg("password", &ListTablesArgs::password),
        arg("clientExecutable", &ListTablesArgs::client_executable), arg("profileId", &ListTablesArgs::profile_id),
        arg("database", &ListTablesArgs::database)};
};

struct CreateDatabaseProfileArgs {
    std::string name;
    std::string connection_url;
    std::string password;
    std::string dump_executable;
    std::string client_executable;
    std::string selection_mode;
    std::vector<std::string> databases;
    std::vector<std::string> tables;
    bool include_new_databases = false;
    bool include_create_statements = false;
    bool include_users_and_grants = false;
    std::optional<std::string> schedule;
    static constexpr std::tuple FIELDS{
        arg("name", &CreateDatabaseProfileArgs::name),
        arg("connectionUrl", &CreateDatabaseProfileArgs::connection_url),
        arg("password", &CreateDatabaseProfileArgs::password),
        arg("dumpExecutable", &CreateDatabaseProfileArgs::dump_executable),
        arg("clientExecutable", &CreateDatabaseProfileArgs::client_executable),
        arg("selectionMode", &CreateDatabaseProfileArgs::selection_mode),
        arg("databases", &CreateDatabaseProfileArgs::databases),
        arg("tables", &CreateDatabaseProfileArgs::tables),
        arg("includeNewDatabases", &CreateDatabaseProfileArgs::include_new_databases),
        arg("includeCreateStatements", &CreateDatabaseProfileArgs::include_create_statements),
        arg("includeUsersAndGrants", &CreateDatabaseProfileArgs::include_users_and_grants),
        arg("schedule", &CreateDatabaseProfileArgs::schedule)};
};

struct UpdateDatabaseProfileArgs {
    std::string id;
    std::string name;
    std::string connection_url;
    std::optional<std::string> password;
    std::string dump_executable;
    std::string client_executable;
    std::string selection_mode;
    std::vector<std::string> databases;
    std::vector<std::string> tables;
    bool include_new_databases = false;
    bool include_create_statements = false;
    bool include_users_and_grants = false;
    std::optional<std::string> schedule;
    bool enabled = false;
    static constexpr std::tuple FIELDS{
        arg("id", &UpdateDatabaseProfileArgs::id),
        arg("name", &UpdateDatabaseProfileArgs::name),
        arg("connectionUrl", &UpdateDatabaseProfileArgs::connection_url),
        arg("password", &UpdateDatabaseProfileArgs::password),
        arg("dumpExecutable", &UpdateDatabaseProfileArgs::dump_executable),
        arg("clientExecutable", &UpdateDatabaseProfileArgs::client_executable),
        arg("selectionMode", &UpdateDatabaseProfileArgs::selection_mode),
        arg("databases", &UpdateDatabaseProfileArgs::databases),
        arg("tables", &UpdateDatabaseProfileArgs::tables),
        arg("includeNewDatabases", &UpdateDatabaseProfileArgs::include_new_databases),
        arg("includeCreateStatements", &UpdateDatabaseProfileArgs::include_create_statements),
        arg("includeUsersAndGrants", &UpdateDatabaseProfileArgs::include_users_and_grants),
        arg("schedule", &UpdateDatabaseProfileArgs::schedule),
        arg("enabled", &UpdateDatabaseProfileArgs::enabled)};
};

struct DeleteDatabaseProfileArgs {
    std::string id;
    std::optional<bool> delete_backups;
    static constexpr std::tuple FIELDS{arg("id", &DeleteDatabaseProfileArgs::id),
                                       arg("deleteBackups", &DeleteDatabaseProfileArgs::delete_backups)};
};

struct RunDatabaseBackupArgs {
    std::string profile_id;
    static constexpr std::tuple FIELDS{arg("profileId", &RunDatabaseBackupArgs::profile_id)};
};

struct RestoreDatabaseBackupArgs {
    std::string profile_id;
    std::string snapshot_id;
    static constexpr std::tuple FIELDS{arg("profileId", &RestoreDatabaseBackupArgs::profile_id),
                                       arg("snapshotId", &RestoreDatabaseBackupArgs::snapshot_id)};
};

template <typename Args> DatabaseProfileInput input_of(const Args& args) {
    return DatabaseProfileInput{.name = args.name,
                                .connection_url = args.connection_url,
                                .password = args.password,
                                .dump_executable = args.dump_executable,
                                .client_executable = args.client_executable,
                                .selection_mode = args.selection_mode,
                                .databases = args.databases,
                                .tables = args.tables,
                                .include_new_databases = args.include_new_databases,
                                .include_create_statements = args.include_create_statements,
                                .include_users_and_grants = args.include_users_and_grants,
                                .schedule = args.schedule};
}

Result<JsonValue> handle_discover(CommandContext& context, const NoArgs&) {
    return cmd_discover_database_tools(context.state());
}

Result<JsonValue> handle_test(CommandContext& context, const TestConnectionArgs& args) {
    return cmd_test_database_connection(context.state(), context.engine(), args.connection_url, args.password,
                                        args.dump_executable, args.client_executable, args.profile_id);
}

Result<JsonValue> handle_tables(CommandContext& context, const ListTablesArgs& args) {
    return cmd_list_database_tables(context.state(), context.engine(), args.connection_url, args.password,
                                    args.client_executable, args.profile_id, args.database);
}

Result<JsonValue> handle_list(CommandContext& context, const NoArgs&) {
    return cmd_list_database_profiles(context.state());
}

Result<JsonValue> handle_create(CommandContext& context, const CreateDatabaseProfileArgs& args) {
    return cmd_create_database_profile(context.state(), context.engine(), input_of(args));
}

Result<JsonValue> handle_update(CommandContext& context, const UpdateDatabaseProfileArgs& args) {
    return cmd_update_database_profile(context.state(), context.engine(), args.id, input_of(args), args.enabled);
}

Result<JsonValue> handle_delete(AppCommandContext& context, const DeleteDatabaseProfileArgs& args) {
    return cmd_delete_database_profile(context.app(), args.id, args.delete_backups.value_or(false));
}

Result<JsonValue> handle_run(AppCommandContext& context, const RunDatabaseBackupArgs& args) {
    auto snapshot = run_database_backup_now(context.app(), args.profile_id);
    if (!snapshot) {
        return fail(std::move(snapshot.error()));
    }
    return JsonValue(std::move(*snapshot));
}

Result<JsonValue> handle_restore(AppCommandContext& context, const RestoreDatabaseBackupArgs& args) {
    return cmd_restore_database_backup(context.app(), args.profile_id, args.snapshot_id);
}

} // namespace

Status register_databases_commands(CommandRegistry& registry) {
    return add_commands(
        registry, //
        Command<NoArgs>{.name = "cmd_discover_database_tools", .handler = handle_discover},
        Command<TestConnectionArgs>{.name = "cmd_test_database_connection", .handler = handle_test},
        Command<ListTablesArgs>{.name = "cmd_list_database_tables", .handler = handle_tables},
        Command<NoArgs>{.name = "cmd_list_database_profiles", .handler = handle_list},
        Command<CreateDatabaseProfileArgs>{.name = "cmd_create_database_profile", .handler = handle_create},
        Command<UpdateDatabaseProfileArgs>{.name = "cmd_update_database_profile", .handler = handle_update},
        Command<DeleteDatabaseProfileArgs>{.name = "cmd_delete_database_profile", .handler = handle_delete},
        Command<RunDatabaseBackupArgs>{.name = "cmd_run_database_backup", .lane = Lane::Long, .handler = handle_run},
        Command<RestoreDatabaseBackupArgs>{
            .name = "cmd_restore_database_backup", .lane = Lane::Long, .handler = handle_restore});
}

} // namespace hoardline
