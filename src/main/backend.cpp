/*
 * Assembles the back end, starts its two threads and stops it again. build_backend creates the
 * engine, the API client, the shared state and the pools, clears up after earlier runs, and only
 * then registers the commands and makes the dispatcher. It takes the store over, so the steps that
 * finish_store_steps runs on it come before. The scheduler and the heartbeat are started
 * afterwards on the finished Backend and share its application handle. Shutdown goes from what
 * starts work to what carries it out.
 */
#include "main/backend.hpp"

#include "api/background_runner.hpp"
#include "auth/auth_parts.hpp"
#include "auth/session_state.hpp"
#include "backup/unfinished_backups.hpp"
#include "byos/byos_profile_run.hpp"
#include "catalogue/manifest_lock.hpp"
#include "databases/database_credentials.hpp"
#include "db/schema_steps.hpp"
#include "kopia/kopia_host.hpp"
#include "kopia/restore_cancel.hpp"
#include "kopia/session_caches.hpp"
#include "kopia/session_files.hpp"
#include "main/command_registration.hpp"
#include "maintenance/deletion_commands.hpp"
#include "maintenance/storage_cleanup.hpp"
#include "operations/backup_operation_registry.hpp"
#include "operations/repository_connection.hpp"
#include "operations/session_hooks_install.hpp"
#include "organization/backup_health.hpp"
#include "organization/heartbeat_thread.hpp"
#include "organization/organization_parts.hpp"
#include "profile_runs/profile_run_claims.hpp"
#include "profiles/profile_commands.hpp"
#include "profiles/schedule_migration.hpp"
#include "profiles/schedule_parts.hpp"
#include "profiles/schedule_reports.hpp"
#include "restore/restore_target.hpp"
#include "runtime/engine_lock.hpp"
#include "scheduler/scheduler_thread.hpp"

namespace hoardline {
namespace {

// Size of the pool for ordinary commands; long operations have a pool of their own and do not take
// up these workers.
constexpr std::size_t COMMAND_WORKERS = 8;

} // namespace

// The threads and the organization's deliveries stop first, so that they do not hand work to a
// pool that has shut down. Each part is tested, since a Backend may never have had its scheduler
// or heartbeat started.
void Backend::shutdown() const {
    if (scheduler) {
        scheduler->stop();
    }
    if (heartbeat) {
        heartbeat->stop();
    }
    if (app.engine && app.engine->organization) {
        app.engine->organization->stop();
    }
    if (app.commands) {
        app.commands->shutdown();
    }
    // Comes after the command pool, so a command that is still finishing can hand work to this
    // one.
    if (app.long_operations) {
        app.long_operations->shutdown();
    }
}

std::shared_ptr<TaskPool> make_long_operation_pool() {
    return std::make_shared<TaskPool>(0, TaskPoolGrowth::OnDemand);
}

std::shared_ptr<Engine> build_engine(BackendSecrets secrets, std::shared_ptr<const Clock> clock,
                                     std::shared_ptr<Sleeper> sleeper) {
    // A second reference, taken because secrets.keyring is moved into AuthParts below while the
    // organization parts need the same store.
    std::shared_ptr<SecretStore> keyring = secrets.keyring;
    auto engine = std::make_shared<Engine>(Engine{
        .lock = std::make_shared<EngineLock>(),
        .reports = make_pool_background_runner(),
        .auth = std::make_shared<AuthParts>(std::move(secrets.keyring), std::move(secrets.data_dir)),
        .session_caches = std::make_shared<SessionCaches>(),
        .session_folders = std::make_shared<KopiaSessionFolders>(),
        .cancelled_restores = std::make_shared<CancelledRestores>(),
        .operations = std::make_shared<BackupOperationRegistry>(),
        .connect_lock = std::make_shared<RepositoryConnectLock>(),
        .manifest_lock = std::make_shared<ManifestLock>(),
        .storage_cleanup = std::make_shared<StorageCleanupState>(),
        .folder_deletion_hooks = std::make_shared<HookSlot<FolderDeletionHooks>>(),
        .schedules = make_schedule_parts(std::move(clock)),
        .customer_vault_hooks = std::make_shared<HookSlot<CustomerVaultHooks>>(),
        .profile_runs = std::make_shared<ProfileRunClaims>(),
    });
    // The installers take the engine itself, so they run after all the parts above exist.
    install_session_hooks(*engine);
    install_customer_vault_hooks(*engine);
    install_organization_parts(*engine, std::move(keyring), std::move(sleeper));
    // The credentials hook captures the auth part and not the engine. The engine owns this slot,
    // so a shared pointer back to it from the hook would keep both alive for good.
    engine->folder_deletion_hooks->install(FolderDeletionHooks{
        .remove_database_credentials =
            [auth = engine->auth](std::string_view owner, std::string_view profile_id) {
                delete_database_credentials(auth->remembered.keyring(), owner, profile_id);
            },
        .sync_profile_schedules = [reporting = schedule_reporting(*engine)](
                                      AppStateWrapper& state) { sync_profile_schedules(state, reporting); }});
    return engine;
}

Result<Backend> build_backend(Connection store, const std::string& installation_id, std::shared_ptr<EventSink> events,
                              BackendSecrets secrets, std::shared_ptr<const Clock> clock,
                              std::shared_ptr<Sleeper> sleeper) {
    // Read first, so that bad settings end start-up before the engine or a pool is created.
    auto settings = app_settings_from_environment();
    if (!settings) {
        return fail(settings.error());
    }
    std::shared_ptr<Engine> engine = build_engine(std::move(secrets), std::move(clock), std::move(sleeper));
    // Every copy of the client may renew the session, so each keeps the storage alive.
    auto client = api_client_new(ApiClientOptions{
        .base_url = settings->api_base_url,
        .installation_id = installation_id,
        .rewrite_remembered_session = [auth = engine->auth](std::string_view old_token, std::string_view new_token,
                                                            const std::optional<std::string>& refresh_token) {
            // Replaces the remembered tokens after a renewal; the old token is passed along with
            // the new one so that the update can tell which session it is for.
            return update_remembered_session_tokens(auth->remembered, old_token, new_token, refresh_token);
        }});
    // No pool exists yet, so there is nothing to shut down on this path.
    if (!client) {
        return fail(client.error());
    }
    // The settings are moved here, after the client's options have used the base URL.
    AppHandle app{
        .engine = engine,
        .state =
            std::make_shared<AppStateWrapper>(AppState{.api_client = std::move(*client), .store = std::move(store)}),
        .events = std::move(events),
        .commands = std::make_shared<TaskPool>(COMMAND_WORKERS),
        .long_operations = make_long_operation_pool(),
        .blocking = std::make_shared<BlockingPool>(),
        .settings = std::move(*settings),
    };
    // Done before the dispatcher exists, so the first command already finds the remembered session
    // in the state.
    restore_remembered_session(*app.state, engine->auth->remembered);
    // Before any command runs, so that no restore of this run can be taken for one of an earlier run.
    remove_unfinished_restores(*app.state);
    // No backup of this run can have begun yet, so whatever is recorded as running belongs to an
    // earlier one.
    abandon_earlier_backup_runs(*app.state);
    // Nothing holds a Kopia session yet: whatever an earlier run left (connection files with storage keys, caches of
    // gigabytes) goes before any work connects again.
    sweep_unheld_session_files(*engine->session_folders, kopia_host(app).data_dir);
    auto registry = std::make_shared<CommandRegistry>();
    // No Backend has been made yet whose shutdown could be called, so a failure stops both pools
    // here, in the order shutdown uses.
    if (Status registered = register_all_commands(*registry); !registered) {
        app.commands->shutdown();
        app.long_operations->shutdown();
        return fail(registered.error());
    }
    // Must precede the return, which moves `app` away. The engine, state and pools are held by
    // shared pointers, so commands and the Backend work on the same ones.
    auto dispatcher = std::make_shared<const Dispatcher>(registry, app);
    return Backend{.app = std::move(app), .dispatcher = std::move(dispatcher)};
}

Status finish_store_steps(Connection& store, std::chrono::system_clock::time_point now, const date::time_zone& zone) {
    // `zone` is captured by reference and has to stay valid until the steps have run; `now` is
    // captured by value, so every converted schedule is measured from one moment.
    return finish_schema_steps(store, InstalledSchemaSteps{.schedule_times_to_local = [now, &zone](Connection& db) {
                                   return migrate_schedule_times_to_local(db, now, zone);
                               }});
}

// Sets the thread on this Backend only: a copy made earlier has no scheduler, and its shutdown
// would not stop this one.
void start_scheduler(Backend& backend, std::optional<std::chrono::steady_clock::duration> period) {
    backend.scheduler = std::make_shared<SchedulerThread>(backend.app, period);
}

// As with the scheduler, call it on the Backend whose shutdown will be used.
void start_heartbeat(Backend& backend, HeartbeatTiming timing) {
    backend.heartbeat = std::make_shared<HeartbeatThread>(backend.app, std::move(timing));
}

} // namespace hoardline
