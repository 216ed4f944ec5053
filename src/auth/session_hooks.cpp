#include "auth/session_hooks.hpp"

#include <mutex>
#include <stdexcept>
#include <utility>

namespace hoardline {
namespace {

std::mutex& hooks_mutex() {
    static std::mutex mutex;
    return mutex;
}

SessionHooks& installed_hooks() {
    static SessionHooks hooks;
    return hooks;
}

SessionHooks current_hooks() {
    std::lock_guard lock(hooks_mutex());
    SessionHooks hooks = installed_hooks();
    if (!hooks.begin_account_change || !hooks.session_changed) {
        throw std::logic_error("session hooks are not installed");
    }
    return hooks;
}

} // namespace

void set_session_hooks(SessionHooks hooks) {
    std::lock_guard lock(hooks_mutex());
    installed_hooks() = std::move(hooks);
}

Result<std::unique_ptr<AccountChangeHold>> begin_account_change_hold() {
    return current_hooks().begin_account_change();
}

void notify_session_changed() {
    current_hooks().session_changed();
}

} // namespace hoardline
