#include "auth/pending_vault.hpp"

#include <utility>

namespace hoardline {

void PendingVaultSlot::set(PendingVault value) {
    PendingVault previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(value_, std::move(value));
    }
    // The secrets of the previous step are wiped outside the lock.
}

Result<PendingVault> PendingVaultSlot::load() const {
    std::lock_guard lock(mutex_);
    if (std::holds_alternative<std::monostate>(value_.step)) {
        return fail(std::string(pending_vault_texts::NOTHING_PENDING));
    }
    return value_;
}

} // namespace hoardline
