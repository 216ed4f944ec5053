/*
 * Ties the six vault commands to the functions that carry them out. A handler receives its
 * argument struct already filled, passes the members on with the app, state or engine its command
 * needs, and returns that function's result unchanged. The handlers check no values and keep no
 * state, so rules about ids and paths belong to the called functions.
 */
#include "byos/byos_registration.hpp"

#include "byos/restore_point_commands.hpp"
#include "byos/vault_commands.hpp"
#include "commands/command.hpp"

#include <tuple>

namespace hoardline {
namespace {

// The whole record arrives under the one key "input" and is built by deserialize_new_vault, unlike
// the flat text arguments of the structs below.
struct AddVaultArgs {
    NewVault input;
    static constexpr std::tuple FIELDS{record_arg("input", &AddVaultArgs::input, "NewVault", deserialize_new_vault)};
};

// Shared by the removal and the snapshot listing, so a field added here changes what both commands
// take.
struct VaultIdArgs {
    std::string vault_id;
    static constexpr std::tuple FIELDS{arg("vaultId", &VaultIdArgs::vault_id)};
};

struct RelocateVaultArgs {
    std::string vault_id;
    std::string folder_path;
    static constexpr std::tuple FIELDS{arg("vaultId", &RelocateVaultArgs::vault_id),
                                       arg("folderPath", &RelocateVaultArgs::folder_path)};
};

struct RestoreArgs {
    std::string vault_id;
    std::string snapshot_id;
    std::string target_path;
    // Each key is paired with the member it fills; renaming a key changes what callers have to
    // send, renaming a member does not.
    static constexpr std::tuple FIELDS{arg("vaultId", &RestoreArgs::vault_id),
                                       arg("snapshotId", &RestoreArgs::snapshot_id),
                                       arg("targetPath", &RestoreArgs::target_path)};
};

Result<JsonValue> handle_list_vaults(CommandContext& context, const NoArgs&) {
    return cmd_byos_list_vaults(context.state());
}

Result<JsonValue> handle_add_vault(AppCommandContext& context, const AddVaultArgs& args) {
    return cmd_byos_add_vault(context.app(), args.input);
}

Result<JsonValue> handle_relocate_vault(CommandContext& context, const RelocateVaultArgs& args) {
    return cmd_byos_relocate_vault(context.state(), context.engine(), args.vault_id, args.folder_path);
}

Result<JsonValue> handle_remove_vault(CommandContext& context, const VaultIdArgs& args) {
    return cmd_byos_remove_vault(context.state(), context.engine(), args.vault_id);
}

Result<JsonValue> handle_list_snapshots(AppCommandContext& context, const VaultIdArgs& args) {
    return cmd_byos_list_snapshots(context.app(), args.vault_id);
}

Result<JsonValue> handle_byos_restore(AppCommandContext& context, const RestoreArgs& args) {
    return cmd_byos_restore(context.app(), args.vault_id, args.snapshot_id, args.target_path);
}

} // namespace

// Relocating and restoring are put on Lane::Long; the other four commands keep Command's default
// lane.
Status register_byos_commands(CommandRegistry& registry) {
    return add_commands(
        registry, //
        Command<NoArgs>{.name = "cmd_byos_list_vaults", .handler = handle_list_vaults},
        Command<AddVaultArgs>{.name = "cmd_byos_add_vault", .handler = handle_add_vault},
        Command<RelocateVaultArgs>{
            .name = "cmd_byos_relocate_vault", .lane = Lane::Long, .handler = handle_relocate_vault},
        Command<VaultIdArgs>{.name = "cmd_byos_remove_vault", .handler = handle_remove_vault},
        Command<VaultIdArgs>{.name = "cmd_byos_list_snapshots", .handler = handle_list_snapshots},
        Command<RestoreArgs>{.name = "cmd_byos_restore", .lane = Lane::Long, .handler = handle_byos_restore});
}

} // namespace hoardline
