/*
 * Answers three requests about databases with JSON: which tools the machine has, whether a
 * connection works, and which tables a database holds. Each handler asks for the owner key first
 * and fails without one. The two that log in then settle on a password through chosen_password(),
 * run their task with it and convert the result. The first error along the way ends the request
 * and is handed back.
 */
#include "databases/database_tool_commands.hpp"

#include "common/text.hpp"
#include "databases/database_checks.hpp"
#include "databases/database_connection.hpp"
#include "databases/database_credentials.hpp"
#include "databases/database_discovery.hpp"
#include "databases/database_profile_commands.hpp"
#include "databases/database_tool_runner.hpp"

namespace hoardline {
namespace {

// The password typed, else the one stored for the profile being edited.
Result<std::string> chosen_password(const Engine& engine, const std::string& owner,
                                    const std::optional<std::string>& password,
                                    const std::optional<std::string>& profile_id, std::string_view missing) {
    // Only presence counts: a password that was passed wins even when a profile is named, and an
    // empty one is used as it is instead of falling back to the keyring.
    if (password) {
        return *password;
    }
    if (!profile_id) {
        return fail(std::string(missing));
    }
    auto stored = load_database_credentials(database_keyring(engine), owner, *profile_id);
    if (!stored) {
        // Only the message text is carried over, not the error's kind.
        return fail(stored.error().message());
    }
    return std::move(*stored);
}

} // namespace

Result<JsonValue> cmd_discover_database_tools(AppStateWrapper& state) {
    // The key itself is not used here; asking for it turns away callers that have none.
    if (auto owner = database_owner_key(state); !owner) {
        return fail(std::move(owner.error()));
    }
    return database_tools_to_json(discover_database_tools());
}

Result<JsonValue> cmd_test_database_connection(AppStateWrapper& state, const Engine& engine,
                                               const std::string& connection_url,
                                               const std::optional<std::string>& password,
                                               const std::string& dump_executable, const std::string& client_executable,
                                               const std::optional<std::string>& profile_id) {
    auto owner = database_owner_key(state);
    if (!owner) {
        return fail(std::move(owner.error()));
    }
    auto chosen = chosen_password(engine, *owner, password, profile_id, "Enter the database password before testing");
    if (!chosen) {
        return fail(std::move(chosen.error()));
    }
    auto test = connection_test_task(dump_executable, connection_url, *chosen, client_executable);
    if (!test) {
        return fail(std::move(test.error()));
    }
    return database_connection_test_to_json(*test);
}

Result<JsonValue> cmd_list_database_tables(AppStateWrapper& state, const Engine& engine,
                                           const std::string& connection_url,
                                           const std::optional<std::string>& password,
                                           const std::string& client_executable,
                                           const std::optional<std::string>& profile_id, const std::string& database) {
    auto owner = database_owner_key(state);
    if (!owner) {
        return fail(std::move(owner.error()));
    }
    // Checked before the password is looked up, so that a bad name costs neither a keyring access
    // nor a client run.
    if (!database_name_is_valid(database)) {
        return fail("Choose a valid database first");
    }
    auto chosen =
        chosen_password(engine, *owner, password, profile_id, "Enter the database password before loading tables");
    if (!chosen) {
        return fail(std::move(chosen.error()));
    }
    auto names = list_tables_task(connection_url, *chosen, client_executable, database);
    if (!names) {
        return fail(std::move(names.error()));
    }
    // Starts as an array so that a result without names gives an empty list, not null.
    JsonValue list = JsonValue::array();
    for (auto& name : *names) {
        list.push_back(std::move(name));
    }
    return list;
}

} // namespace hoardline
