/*
 * Fetches the engine's session hooks and calls one of them.
 */
#include "auth/session_hooks.hpp"

#include <stdexcept>

namespace hoardline {
namespace {

// Both hooks are required even though each caller uses one, so a half-installed set throws at the
// first call, whichever hook that call needs.
SessionHooks installed_session_hooks(const HookSlot<SessionHooks>& slot) {
    SessionHooks hooks = slot.installed();
    if (!hooks.begin_account_change || !hooks.session_changed) {
        throw std::logic_error("session hooks are not installed");
    }
    return hooks;
}

} // namespace

Result<std::unique_ptr<AccountChangeHold>> begin_account_change_hold(const HookSlot<SessionHooks>& slot) {
    return installed_session_hooks(slot).begin_account_change();
}

void notify_session_changed(const HookSlot<SessionHooks>& slot) {
    installed_session_hooks(slot).session_changed();
}

} // namespace hoardline
