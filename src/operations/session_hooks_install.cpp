#include "operations/session_hooks_install.hpp"

#include "auth/session_hooks.hpp"
#include "kopia/session_caches.hpp"
#include "operations/account_change.hpp"

#include <memory>
#include <utility>

namespace hoardline {
namespace {

class HeldAccountChange final : public AccountChangeHold {
public:
    explicit HeldAccountChange(AccountChangeGuard guard) : guard_(std::move(guard)) {}

private:
    AccountChangeGuard guard_;
};

} // namespace

void install_session_hooks() {
    set_session_hooks(SessionHooks{
        .begin_account_change = []() -> Result<std::unique_ptr<AccountChangeHold>> {
            Result<AccountChangeGuard> guard = begin_account_change();
            if (!guard) {
                return fail(std::move(guard.error()));
            }
            return std::make_unique<HeldAccountChange>(std::move(*guard));
        },
        .session_changed = [] { clear_global_session_caches(); },
    });
}

} // namespace hoardline
