#pragma once

#include "commands/dispatcher.hpp"
#include "common/error.hpp"
#include "common/event_sink.hpp"
#include "db/connection.hpp"
#include "platform/keyring.hpp"
#include "runtime/clock.hpp"
#include "runtime/sleeper.hpp"
#include "state/app_handle.hpp"
#include "state/engine.hpp"

#include <chrono>
#include <date/tz.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace hoardline {

// The back end as the program and the test host run it: the shared state, the engine, the pools, and the
// dispatcher carrying every registered command. Both build it here so they always carry the same commands.
class SchedulerThread;  // scheduler/scheduler_thread.hpp
class HeartbeatThread;  // organization/heartbeat_thread.hpp
struct HeartbeatTiming; // organization/heartbeat_thread.hpp

struct Backend {
    AppHandle app;
    std::shared_ptr<const Dispatcher> dispatcher;

    // Started by start_scheduler; none until then.
    std::shared_ptr<SchedulerThread> scheduler;
    // Started by start_heartbeat; none until then.
    std::shared_ptr<HeartbeatThread> heartbeat;

    // Stops the scheduler, the heartbeat and the organization's deliveries, lets queued commands finish and stops the
    // command pool; call once, before the last copy goes.
    void shutdown() const;
};

// Where the remembered session is kept: the keyring, and the data folder its old plaintext file is deleted from.
struct BackendSecrets {
    std::shared_ptr<SecretStore> keyring;
    std::filesystem::path data_dir;
};

// A new engine with every part fresh and the hooks installed that its higher modules give its lower ones;
// the remembered session is kept in `secrets` (none: every keyring call is unavailable). Tests build their
// own with this. `clock` is what schedules read (none: the system clock); `sleeper` what the organization's
// delivery retries wait on (none: real sleeps).
std::shared_ptr<Engine> build_engine(BackendSecrets secrets = {}, std::shared_ptr<const Clock> clock = nullptr,
                                     std::shared_ptr<Sleeper> sleeper = nullptr);

// The long commands' pool: a worker for every long command at once, so that none waits unseen behind others,
// nor behind work (a backup waiting for a storage cleanup) that waits for it.
std::shared_ptr<TaskPool> make_long_operation_pool();

// `store` is the opened, migrated store; `installation_id` the identity sent to the service. The remembered
// session, if any, is installed before the state is handed out.
Result<Backend> build_backend(Connection store, const std::string& installation_id, std::shared_ptr<EventSink> events,
                              BackendSecrets secrets, std::shared_ptr<const Clock> clock = nullptr,
                              std::shared_ptr<Sleeper> sleeper = nullptr);

// The store's numbered steps whose bodies live above db/ (the move of stored schedule times to machine-local time
// as of `now` in `zone`), run on the store open_database left; start-up stops on a failure, which carries the
// step's own text.
Status finish_store_steps(Connection& store, std::chrono::system_clock::time_point now, const date::time_zone& zone);

// Starts the scheduler's thread: a tick every `period` after the last one ended, or (none) only those asked for.
void start_scheduler(Backend& backend, std::optional<std::chrono::steady_clock::duration> period);

// Starts the organization heartbeat's thread (after the scheduler's, as start-up orders them).
void start_heartbeat(Backend& backend, HeartbeatTiming timing);

} // namespace hoardline
