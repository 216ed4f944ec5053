#include "auth/session_hooks.hpp"

#include <stdexcept>
#include <utility>

namespace hoardline {

void SessionHookSlot::install(SessionHooks hooks) {
    std::lock_guard lock(mutex_);
    hooks_ = std::move(hooks);
}

SessionHooks SessionHookSlot::current() const {
    std::lock_guard lock(mutex_);
    if (!hooks_.begin_account_change || !hooks_.session_changed) {
        throw std::logic_error("session hooks are not installed");
    }
    return hooks_;
}

Result<std::unique_ptr<AccountChangeHold>> SessionHookSlot::begin_account_change_hold() const {
    return current().begin_account_change();
}

void SessionHookSlot::notify_session_changed() const {
    current().session_changed();
}

} // namespace hoardline
