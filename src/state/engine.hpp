#pragma once

#include "runtime/hook_slot.hpp"

#include <memory>

namespace hoardline {

// Each part is defined by the module named beside it; only that module and those above it use it.
class EngineLock;               // runtime/engine_lock.hpp
class BackgroundRunner;         // api/background_runner.hpp
struct AuthParts;               // auth/auth_parts.hpp
class SessionCaches;            // kopia/session_caches.hpp
class KopiaSessionFolders;      // kopia/session_files.hpp
class CancelledRestores;        // kopia/restore_cancel.hpp
struct BackupOperationRegistry; // operations/backup_operation_registry.hpp
class RepositoryConnectLock;    // operations/repository_connection.hpp
struct ManifestLock;            // catalogue/manifest_lock.hpp
class StorageCleanupState;      // maintenance/storage_cleanup.hpp
struct FolderDeletionHooks;     // maintenance/deletion_commands.hpp
struct ScheduleParts;           // profiles/schedule_parts.hpp
struct CustomerVaultHooks;      // profiles/profile_commands.hpp
struct BackupHealthHooks;       // api/operation_tracker.hpp
struct OrganizationParts;       // organization/organization_parts.hpp
struct ProfileRunClaims;        // profile_runs/profile_run_claims.hpp

// What one running back end keeps besides AppState: the locks, registries and caches its commands share.
// main/ builds it (build_engine) and each test builds its own, so nothing is shared across back ends. Parts
// are shared pointers: detached work keeps alive the parts it uses by holding a handle or the part itself.
struct Engine {
    // The right to do engine work: shared for ordinary work, exclusive for sign-out and maintenance.
    std::shared_ptr<EngineLock> lock;
    // Where job reports are sent from.
    std::shared_ptr<BackgroundRunner> reports;
    // The pending vault step, the remembered session's storage and the hooks sign-in calls.
    std::shared_ptr<AuthParts> auth;
    std::shared_ptr<SessionCaches> session_caches;
    // The Kopia folders of the sessions the cache or running work still holds.
    std::shared_ptr<KopiaSessionFolders> session_folders;
    std::shared_ptr<CancelledRestores> cancelled_restores;
    std::shared_ptr<BackupOperationRegistry> operations;
    std::shared_ptr<RepositoryConnectLock> connect_lock;
    std::shared_ptr<ManifestLock> manifest_lock;
    std::shared_ptr<StorageCleanupState> storage_cleanup;
    std::shared_ptr<HookSlot<FolderDeletionHooks>> folder_deletion_hooks;
    // The clock, zone and report state schedules are evaluated and reported with.
    std::shared_ptr<ScheduleParts> schedules;
    // What profiles reach customer-owned vaults through.
    std::shared_ptr<HookSlot<CustomerVaultHooks>> customer_vault_hooks;
    // Where finished backups hand their outcome to the organization installation.
    std::shared_ptr<HookSlot<BackupHealthHooks>> backup_health;
    // The organization installation's credential item and its backup-health deliveries; after `reports`, so
    // that it goes first and stops the deliveries the runner would otherwise wait for.
    std::shared_ptr<OrganizationParts> organization;
    // The profiles whose runs are under way, so that none runs twice at once.
    std::shared_ptr<ProfileRunClaims> profile_runs;
};

} // namespace hoardline
