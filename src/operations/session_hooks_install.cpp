/*
 * Links sign-in to the rest of the engine through two callbacks: one reserves the account change
 * and returns a hold on it, the other empties the session caches. If the reservation is refused,
 * its error goes back to the sign-in code.
 */
#include "operations/session_hooks_install.hpp"

#include "auth/auth_parts.hpp"
#include "kopia/session_caches.hpp"
#include "operations/account_change.hpp"

#include <memory>
#include <utility>

namespace hoardline {
namespace {

// Carries the guard behind the AccountChangeHold interface, so destroying the hold also destroys
// the guard.
class HeldAccountChange final : public AccountChangeHold {
public:
    explicit HeldAccountChange(AccountChangeGuard guard) : guard_(std::move(guard)) {}

private:
    AccountChangeGuard guard_;
};

} // namespace

void install_session_hooks(const Engine& engine) {
    engine.auth->hooks.install(SessionHooks{
        .begin_account_change = [registry = engine.operations,
                                 lock = engine.lock]() -> Result<std::unique_ptr<AccountChangeHold>> {
            Result<AccountChangeGuard> guard = begin_account_change(*registry, *lock);
            if (!guard) {
                return fail(std::move(guard.error()));
            }
            return std::make_unique<HeldAccountChange>(std::move(*guard));
        },
        .session_changed = [caches = engine.session_caches] { clear_session_caches(*caches); },
    });
}

} // namespace hoardline
