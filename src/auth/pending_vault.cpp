#include "auth/pending_vault.hpp"

#include <mutex>
#include <utility>

namespace hoardline {
namespace {

struct PendingVaultCell {
    std::mutex mutex;
    PendingVault value;
};

PendingVaultCell& pending_vault_cell() {
    static PendingVaultCell* const cell = new PendingVaultCell(); // never destroyed: detached threads may use it
    return *cell;
}

} // namespace

void set_pending_vault(PendingVault value) {
    PendingVault previous;
    {
        std::lock_guard lock(pending_vault_cell().mutex);
        previous = std::exchange(pending_vault_cell().value, std::move(value));
    }
    // The secrets of the previous step are wiped outside the lock.
}

Result<PendingVault> load_pending_vault() {
    std::lock_guard lock(pending_vault_cell().mutex);
    const PendingVault& value = pending_vault_cell().value;
    if (std::holds_alternative<std::monostate>(value.step)) {
        return fail(std::string(pending_vault_texts::NOTHING_PENDING));
    }
    return value;
}

} // namespace hoardline
