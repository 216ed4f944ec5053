#pragma once

#include "api/account_owner.hpp"
#include "api/api_client.hpp"
#include "common/error.hpp"
#include "db/connection.hpp"
#include "state/master_key.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace hoardline {

// Who is signed in, with which service client and tokens, whether the vault is open, and the one
// connection to the local store.
struct AppState {
    // The session's client; operations copy it (clone_api_client) before any wait.
    ApiClient api_client;
    // Opened once at start-up and never replaced; every query runs under the AppStateWrapper lock.
    Connection store;
    // Trimmed and lower-cased; none while nobody is signed in.
    std::optional<std::string> email;
    // Raised on every change of who is signed in or of the installed access token; never lowered.
    std::uint64_t generation = 0;
    // Present exactly while the vault is unlocked.
    std::optional<MasterKey> master_key;
    // The start found a remembered session in a keyring that stayed locked; cleared by the next sign-in.
    bool remembered_session_locked = false;
};

// The single lock around AppState. Hold a Guard only for short work: never across a network
// request, a child process or a timer wait (copy what you need, release, then wait).
class AppStateWrapper {
public:
    class Guard {
    public:
        AppState& operator*() const noexcept { return *state_; }
        AppState* operator->() const noexcept { return state_; }

    private:
        friend class AppStateWrapper;
        Guard(std::mutex& mutex, AppState& state) : lock_(mutex), state_(&state) {}

        std::unique_lock<std::mutex> lock_;
        AppState* state_;
    };

    explicit AppStateWrapper(AppState state) : state_(std::move(state)) {}
    AppStateWrapper(const AppStateWrapper&) = delete;
    AppStateWrapper& operator=(const AppStateWrapper&) = delete;

    // Waits for the lock; the state is reachable only through the guard.
    [[nodiscard]] Guard lock() { return Guard(mutex_, state_); }

private:
    std::mutex mutex_;
    AppState state_;
};

// What the account keys are derived from (account_owner_key, account_email_key); the caller holds the lock.
SessionFacts session_facts(const AppState& state);

// The owner key of the session in a locked state; none when nobody is signed in with the vault open.
std::optional<std::string> state_owner_key(const AppState& state);

// A copy of the state's service client, taken under the lock and usable after it is released.
Result<ApiClient> api_client_from_state(AppStateWrapper& state);

} // namespace hoardline
