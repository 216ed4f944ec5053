/*
 * Puts the database backup commands into the command registry. Each command pairs an argument
 * struct, whose FIELDS tuple ties the request's keys to members, with a thin handler that passes
 * those members on to the function doing the work. The create and update structs build their
 * fields from the one list DATABASE_PROFILE_SETTINGS, so both accept the same form. Handlers for
 * deleting, running and restoring take an AppCommandContext and pass on the app, while the others
 * get by with the state and, where needed, the engine.
 */
#include "databases/databases_registration.hpp"

#include "databases/database_backup_run.hpp"
#include "databases/database_profile_commands.hpp"
#include "databases/database_restore.hpp"
#include "databases/database_tool_commands.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace hoardline {
namespace {

struct TestConnectionArgs {
    std::string connection_url;
    std::optional<std::string> password;
    std::string dump_executable;
    std::string client_executable;
    std::optional<std::string> profile_id;
    // The quoted keys are what a request must spell; a member can be renamed freely, but a changed
    // key breaks the callers that send it.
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

// Whether a command requires the password (the one setting the record does not keep) or keeps the stored one
// when none is sent.
enum class PasswordArg { Required, Optional };

// The form's settings as arguments of Args (which derives from DatabaseProfileInput), in the settings' order.
template <typename Args, PasswordArg Password> constexpr auto setting_args() {
    // std::apply unpacks the settings tuple into the lambda's parameter pack, and the inner lambda
    // turns each setting into one argument. The braces keep the order, so settings a, b, c give
    // the arguments a, b, c.
    return std::apply(
        [](const auto&... setting) {
            // Called on the spot for each setting: a pack expansion has no place to name a type or
            // constant, and this body gives every setting its own T and FORM_ONLY.
            return std::tuple{[](const auto& one) {
                using T = std::remove_cvref_t<decltype(std::declval<DatabaseProfileInput&>().*one.input)>;
                // A pointer to a member of the base converts implicitly to a pointer to a member
                // of the derived Args, and that is why Args must derive from DatabaseProfileInput.
                // T comes from an unevaluated expression, so no input object is built.
                T Args::*member = one.input;
                constexpr bool FORM_ONLY = profile_fields::IS_FORM_ONLY<std::remove_cvref_t<decltype(one)>>;
                // Chosen at compile time, so the two branches may return different types. A
                // form-only setting becomes a required argument under PasswordArg::Required; under
                // PasswordArg::Optional it goes through arg like the rest.
                if constexpr (FORM_ONLY && Password == PasswordArg::Required) {
                    return required_arg(one.key, member);
                } else {
                    return arg(one.key, member);
                }
            }(setting)...};
        },
        DATABASE_PROFILE_SETTINGS);
}

// Adds no members of its own: deriving from the input lets the handler pass the parsed arguments
// straight on as the profile's settings.
struct CreateDatabaseProfileArgs : DatabaseProfileInput {
    static constexpr auto FIELDS = setting_args<CreateDatabaseProfileArgs, PasswordArg::Required>();
};

// The id goes before the shared settings and enabled after them, joined at compile time. The
// handler passes enabled on with every update, and as a plain bool it cannot say "not sent".
struct UpdateDatabaseProfileArgs : DatabaseProfileInput {
    std::string id;
    bool enabled = false;
    static constexpr auto FIELDS = std::tuple_cat(std::tuple{arg("id", &UpdateDatabaseProfileArgs::id)},
                                                  setting_args<UpdateDatabaseProfileArgs, PasswordArg::Optional>(),
                                                  std::tuple{arg("enabled", &UpdateDatabaseProfileArgs::enabled)});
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

Result<JsonValue> handle_discover(CommandContext& context, const NoArgs&) {
    return cmd_discover_database_tools(context.state());
}

// The URL and the executables are all strings, so a swapped pair would still compile; keep the
// order in step with the called function. A missing password or profile id is passed on as none,
// not decided here.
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
    return cmd_create_database_profile(context.state(), context.engine(), args);
}

Result<JsonValue> handle_update(CommandContext& context, const UpdateDatabaseProfileArgs& args) {
    // args goes in a second time as its DatabaseProfileInput base, which has neither id nor
    // enabled, so those two travel separately.
    return cmd_update_database_profile(context.state(), context.engine(), args.id, args, args.enabled);
}

Result<JsonValue> handle_delete(AppCommandContext& context, const DeleteDatabaseProfileArgs& args) {
    // A request without deleteBackups counts as false: removing the backups too has to be asked
    // for.
    return cmd_delete_database_profile(context.app(), args.id, args.delete_backups.value_or(false));
}

Result<JsonValue> handle_run(AppCommandContext& context, const RunDatabaseBackupArgs& args) {
    // The run yields a snapshot record, not JSON like the other command functions, so its error is
    // passed on by hand and its value converted at the end.
    auto snapshot = run_database_profile_now(context.app(), args.profile_id);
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
    // The type given to Command must be the one its handler takes. The designated initializers
    // have to follow the order in which Command declares its members, so lane stands between name
    // and handler; an entry without lane keeps Command's default.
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
