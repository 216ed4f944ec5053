/*
 * Binds the restore commands to the registry. Each argument struct pairs argument names with its
 * members in FIELDS, and a thin handler passes the filled members on to the matching function of
 * restore_commands.hpp. The two restores are registered on the long lane, the cancel as
 * synchronous.
 */
#include "restore/restore_registration.hpp"

#include "restore/restore_commands.hpp"

#include <string>
#include <tuple>

namespace hoardline {
namespace {

struct SnapshotRestoreArgs {
    std::string snapshot_id;
    std::string target_path;
    static constexpr std::tuple FIELDS{arg("snapshotId", &SnapshotRestoreArgs::snapshot_id),
                                       arg("targetPath", &SnapshotRestoreArgs::target_path)};
};

Result<JsonValue> handle_kopia_restore(AppCommandContext& context, const SnapshotRestoreArgs& args) {
    return cmd_kopia_restore(context.app(), args.snapshot_id, args.target_path);
}

struct RestoreBackupArgs {
    std::string key;
    std::string filename;
    std::string destination;
    static constexpr std::tuple FIELDS{arg("key", &RestoreBackupArgs::key),
                                       arg("filename", &RestoreBackupArgs::filename),
                                       arg("destination", &RestoreBackupArgs::destination)};
};

Result<JsonValue> handle_restore_backup(AppCommandContext& context, const RestoreBackupArgs& args) {
    return cmd_restore_backup(context.app(), args.key, args.filename, args.destination);
}

struct RestoreKeyArgs {
    std::string key;
    static constexpr std::tuple FIELDS{arg("key", &RestoreKeyArgs::key)};
};

// Takes the plain CommandContext because it needs only the engine's cancelled_restores, not the
// app; that pointer is dereferenced here, so it must be set before the command can run.
Result<JsonValue> handle_cancel_restore(CommandContext& context, const RestoreKeyArgs& args) {
    return cmd_cancel_restore(*context.engine().cancelled_restores, args.key);
}

} // namespace

Status register_restore_commands(CommandRegistry& registry) {
    // The status of add_commands is returned unchanged, so the caller learns of a failed
    // registration.
    return add_commands(
        registry, //
        Command<SnapshotRestoreArgs>{.name = "cmd_kopia_restore", .lane = Lane::Long, .handler = handle_kopia_restore},
        Command<RestoreBackupArgs>{.name = "cmd_restore_backup", .lane = Lane::Long, .handler = handle_restore_backup},
        Command<RestoreKeyArgs>{.name = "cmd_cancel_restore", .runs = Runs::Sync, .handler = handle_cancel_restore});
}

} // namespace hoardline
