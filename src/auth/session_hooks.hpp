#pragma once

#include "common/error.hpp"

#include <functional>
#include <memory>
#include <mutex>

// What a change of the signed-in session needs from the engine layers above sign-in. The module that owns
// the operation registry installs them when the engine is built, before the first command runs.
namespace hoardline {

// Held while the signed-in account changes: new operations and other changes stay out until it goes.
class AccountChangeHold {
public:
    virtual ~AccountChangeHold() = default;
};

struct SessionHooks {
    // Refused, with nothing held, while operations run or a sign-out is pending.
    std::function<Result<std::unique_ptr<AccountChangeHold>>()> begin_account_change;
    // The signed-in session changed: whatever was cached for the old one goes.
    std::function<void()> session_changed;
};

// An engine's installed hooks. Safe from any thread.
class SessionHookSlot {
public:
    SessionHookSlot() = default;
    SessionHookSlot(const SessionHookSlot&) = delete;
    SessionHookSlot& operator=(const SessionHookSlot&) = delete;

    void install(SessionHooks hooks);

    // Calling either before install is a bug and throws.
    Result<std::unique_ptr<AccountChangeHold>> begin_account_change_hold() const;
    void notify_session_changed() const;

private:
    SessionHooks current() const;

    mutable std::mutex mutex_;
    SessionHooks hooks_;
};

} // namespace hoardline
