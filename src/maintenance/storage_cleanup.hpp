#pragma once

#include "common/error.hpp"
#include "common/json_parser.hpp"
#include "operations/backup_context.hpp"
#include "runtime/clock.hpp"
#include "runtime/sleeper.hpp"
#include "state/app_handle.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace hoardline {

inline constexpr std::chrono::seconds STORAGE_CLEANUP_COOLDOWN{1800};
inline constexpr std::chrono::milliseconds STORAGE_CLEANUP_DELAY{750};

enum class StorageCleanupAnswer { Scheduled, Running, Cooldown, Unavailable };

// "scheduled", "running", "cooldown", "unavailable": the word the page reads.
std::string_view storage_cleanup_word(StorageCleanupAnswer answer);

class StorageCleanupClaim;

// The running flag and the cooldown record (the owner key of the last cleaned repository and when), with the
// clock and sleeper they are timed by, which must outlive it. One per engine (`Engine::storage_cleanup`), on
// the system clock and real sleeps; tests may make their own.
class StorageCleanupState {
public:
    StorageCleanupState();
    StorageCleanupState(const Clock& clock, Sleeper& sleeper) : clock_(clock), sleeper_(sleeper) {}
    StorageCleanupState(const StorageCleanupState&) = delete;
    StorageCleanupState& operator=(const StorageCleanupState&) = delete;

    bool running() const noexcept { return running_.load(); }
    const Clock& clock() const noexcept { return clock_; }
    Sleeper& sleeper() const noexcept { return sleeper_; }

private:
    friend class StorageCleanupClaim;
    friend std::optional<StorageCleanupClaim> claim_storage_cleanup(StorageCleanupState&);
    friend bool storage_cleanup_in_cooldown(std::string_view, StorageCleanupState&);
    friend void record_storage_cleanup(std::string, StorageCleanupState&);

    const Clock& clock_;
    Sleeper& sleeper_;
    std::atomic<bool> running_{false};
    std::mutex cooldown_mutex_;
    std::optional<std::string> cleaned_owner_;
    std::chrono::steady_clock::time_point cleaned_at_{};
};

// The running flag held: only its holder ever clears it again (on release or destruction), so a request
// that finds nobody signed in cannot end the flag of a cleanup still under way.
class StorageCleanupClaim {
public:
    StorageCleanupClaim(StorageCleanupClaim&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    StorageCleanupClaim& operator=(StorageCleanupClaim&& other) noexcept;
    StorageCleanupClaim(const StorageCleanupClaim&) = delete;
    StorageCleanupClaim& operator=(const StorageCleanupClaim&) = delete;
    ~StorageCleanupClaim() { release(); }

    void release() noexcept;

private:
    friend std::optional<StorageCleanupClaim> claim_storage_cleanup(StorageCleanupState&);
    explicit StorageCleanupClaim(StorageCleanupState& state) noexcept : state_(&state) {}

    StorageCleanupState* state_;
};

// Sets the running flag; nothing when a cleanup (or a pre-backup maintenance) already holds it.
std::optional<StorageCleanupClaim> claim_storage_cleanup(StorageCleanupState& state);

// True when this owner's repository (exact text) was cleaned less than 1800 whole seconds ago.
bool storage_cleanup_in_cooldown(std::string_view owner_account, StorageCleanupState& state);
// Starts the owner's cooldown now, replacing the record of any other account.
void record_storage_cleanup(std::string owner_account, StorageCleanupState& state);

// Takes the signed-in account's context and hands it to start_storage_cleanup; "unavailable" (no event)
// when nobody is signed in with the vault unlocked. Without `state`, the app's engine's.
StorageCleanupAnswer queue_storage_cleanup(const AppHandle& app);
StorageCleanupAnswer queue_storage_cleanup(const AppHandle& app, StorageCleanupState& state);

// "running" when the flag is held, "cooldown" for a recently cleaned account, else announces "pending" and
// spawns the cleanup, detached, on the app's command pool: after 750 ms "running", then the repository
// maintenance, then "complete" (and the cooldown recorded) or "failed" with the maintenance's message.
// Without `state`, the app's engine's, which the cleanup keeps alive; a given one must outlive it.
StorageCleanupAnswer start_storage_cleanup(const AppHandle& app, BackupContext context);
StorageCleanupAnswer start_storage_cleanup(const AppHandle& app, BackupContext context, StorageCleanupState& state);

// The synchronous command: queue_storage_cleanup's word as a JSON text. Never fails.
Result<JsonValue> cmd_schedule_storage_cleanup(const AppHandle& app);

} // namespace hoardline
