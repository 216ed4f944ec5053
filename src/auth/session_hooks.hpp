#pragma once

#include "common/error.hpp"
#include "runtime/hook_slot.hpp"

#include <functional>
#include <memory>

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

// An engine's session hooks (`AuthParts::hooks`). Calling either before they are installed is a bug and throws.
Result<std::unique_ptr<AccountChangeHold>> begin_account_change_hold(const HookSlot<SessionHooks>& slot);
void notify_session_changed(const HookSlot<SessionHooks>& slot);

} // namespace hoardline
