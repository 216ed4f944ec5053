#pragma once

#include "platform/keyring_memory.hpp"
#include "state/app_state.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hoardline::test_support {

// A keyring in memory that notes each call made while the application state's lock is held, as a keyring that
// asks the user to unlock it would keep that lock for as long as the user takes. At each call another thread
// takes the lock: free, it gets it at once; held by the caller, it is still waiting when the look ends.
class LockWatchingKeyring final : public SecretStore {
public:
    void watch(AppStateWrapper& state) {
        std::lock_guard lock(mutex_);
        state_ = &state;
    }

    // The calls ("get", "set", "remove") made under the state's lock, and how many were made while watched.
    std::vector<std::string> calls_under_lock() const {
        std::lock_guard lock(mutex_);
        return under_lock_;
    }
    int watched_calls() const {
        std::lock_guard lock(mutex_);
        return watched_;
    }

    SecretResult<std::optional<std::string>> get(const SecretName& name) override {
        look("get");
        return inner_.get(name);
    }
    SecretResult<> set(const SecretName& name, std::string_view secret) override {
        look("set");
        return inner_.set(name, secret);
    }
    SecretResult<bool> remove(const SecretName& name) override {
        look("remove");
        return inner_.remove(name);
    }

private:
    void look(const char* call) {
        std::lock_guard lock(mutex_);
        if (state_ == nullptr) {
            return;
        }
        ++watched_;
        auto taken = std::async(std::launch::async, [state = state_] { static_cast<void>(state->lock()); });
        if (taken.wait_for(std::chrono::seconds(2)) == std::future_status::timeout) {
            under_lock_.emplace_back(call);
            // It gets the lock once the caller lets go.
            waiting_.push_back(std::move(taken));
        }
    }

    MemorySecretStore inner_;
    mutable std::mutex mutex_;
    AppStateWrapper* state_ = nullptr;
    int watched_ = 0;
    std::vector<std::string> under_lock_;
    std::vector<std::future<void>> waiting_;
};

} // namespace hoardline::test_support
