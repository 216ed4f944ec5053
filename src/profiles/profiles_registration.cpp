/*
 * Connects the profile commands to their handlers. Each argument struct pairs its JSON keys with
 * the members they fill in a FIELDS tuple; a handler takes that struct, picks from the context
 * what the matching cmd_ function needs and returns that function's result unchanged.
 * register_profiles_commands ties command names, argument types and handlers together. Nothing
 * here keeps state between calls.
 */
#include "profiles/profiles_registration.hpp"

#include "profiles/profile_commands.hpp"

#include <tuple>

namespace hoardline {
namespace {

// The keys are camelCase and the members snake_case, so the pairs in FIELDS are the only link
// between the two. A member can be renamed freely, but a changed key changes what callers must
// send.
struct CreateProfileArgs {
    std::string name;
    std::string source_path;
    std::optional<std::string> schedule;
    std::int64_t retention = 0;
    std::optional<std::string> folder; // accepted and not used: the service or the vault decides the folder
    std::optional<std::string> vault_id;
    static constexpr std::tuple FIELDS{
        arg("name", &CreateProfileArgs::name),         arg("sourcePath", &CreateProfileArgs::source_path),
        arg("schedule", &CreateProfileArgs::schedule), arg("retention", &CreateProfileArgs::retention),
        arg("folder", &CreateProfileArgs::folder),     arg("vaultId", &CreateProfileArgs::vault_id)};
};

// `id` and `enabled` travel to the command beside the ProfileInput, not inside it, because that
// input is built the same way for create and update.
struct UpdateProfileArgs {
    std::string id;
    std::string name;
    std::string source_path;
    std::optional<std::string> schedule;
    std::int64_t retention = 0;
    bool enabled = false;
    std::optional<std::string> folder; // accepted and not used
    std::optional<std::string> vault_id;
    static constexpr std::tuple FIELDS{arg("id", &UpdateProfileArgs::id),
                                       arg("name", &UpdateProfileArgs::name),
                                       arg("sourcePath", &UpdateProfileArgs::source_path),
                                       arg("schedule", &UpdateProfileArgs::schedule),
                                       arg("retention", &UpdateProfileArgs::retention),
                                       arg("enabled", &UpdateProfileArgs::enabled),
                                       arg("folder", &UpdateProfileArgs::folder),
                                       arg("vaultId", &UpdateProfileArgs::vault_id)};
};

struct DeleteProfileArgs {
    std::string id;
    // Absent and false are distinct here, but the handler folds absent into false, so only an
    // explicit true asks for the backups to be deleted.
    std::optional<bool> delete_backups;
    static constexpr std::tuple FIELDS{arg("id", &DeleteProfileArgs::id),
                                       arg("deleteBackups", &DeleteProfileArgs::delete_backups)};
};

// Works for both argument structs because it relies only on member names they share; renaming one
// of these members in one struct breaks that instantiation. `folder` is dropped at this point. The
// designated initialisers must stay in the order in which ProfileInput declares its members.
template <typename Args> ProfileInput profile_input_of(const Args& args) {
    return ProfileInput{.name = args.name,
                        .source_path = args.source_path,
                        .schedule = args.schedule,
                        .retention = args.retention,
                        .vault_id = args.vault_id};
}

Result<JsonValue> handle_list_profiles(CommandContext& context, const NoArgs&) {
    return cmd_list_profiles(context.state(), context.engine());
}

Result<JsonValue> handle_create_profile(CommandContext& context, const CreateProfileArgs& args) {
    return cmd_create_profile(context.state(), context.engine(), profile_input_of(args));
}

Result<JsonValue> handle_update_profile(CommandContext& context, const UpdateProfileArgs& args) {
    return cmd_update_profile(context.state(), context.engine(), args.id, profile_input_of(args), args.enabled);
}

// Takes the AppCommandContext, unlike the other handlers, because the delete command works on the
// whole app and not just on state and engine.
Result<JsonValue> handle_delete_profile(AppCommandContext& context, const DeleteProfileArgs& args) {
    return cmd_delete_profile(context.app(), args.id, args.delete_backups.value_or(false));
}

Result<JsonValue> handle_count_unowned_profiles(CommandContext& context, const NoArgs&) {
    return cmd_count_unowned_profiles(context.state());
}

Result<JsonValue> handle_claim_unowned_profiles(CommandContext& context, const NoArgs&) {
    return cmd_claim_unowned_profiles(context.state(), context.engine());
}

} // namespace

// The type given to Command must match the second parameter of its handler. The names are the
// contract with callers, so renaming a handler is harmless while renaming a command is not. The
// status of add_commands is passed on for the caller to check.
Status register_profiles_commands(CommandRegistry& registry) {
    return add_commands(
        registry, //
        Command<NoArgs>{.name = "cmd_list_profiles", .handler = handle_list_profiles},
        Command<CreateProfileArgs>{.name = "cmd_create_profile", .handler = handle_create_profile},
        Command<UpdateProfileArgs>{.name = "cmd_update_profile", .handler = handle_update_profile},
        Command<DeleteProfileArgs>{.name = "cmd_delete_profile", .handler = handle_delete_profile},
        Command<NoArgs>{.name = "cmd_count_unowned_profiles", .handler = handle_count_unowned_profiles},
        Command<NoArgs>{.name = "cmd_claim_unowned_profiles", .handler = handle_claim_unowned_profiles});
}

} // namespace hoardline
