/*
 * Pairs the registry's account_changing flag with the exclusive engine permit for the length of an
 * account change. begin_account_change sets the flag first and tries for the permit second, and
 * the guard it returns gives both up when it is destroyed or assigned over. If either step fails,
 * the flag is left as it was before the call.
 */
#include "operations/account_change.hpp"

#include "operations/engine_gates.hpp"

#include <utility>

namespace hoardline {

AccountChangeGuard::AccountChangeGuard(ExclusivePermit permit, BackupOperationRegistry& registry) noexcept
    : permit_(std::move(permit)), registry_(&registry) {}

AccountChangeGuard::AccountChangeGuard(AccountChangeGuard&& other) noexcept
    : permit_(std::move(other.permit_)), registry_(std::exchange(other.registry_, nullptr)) {}

AccountChangeGuard& AccountChangeGuard::operator=(AccountChangeGuard&& other) noexcept {
    if (this != &other) {
        // Ends this guard's own change first; overwriting registry_ while it still pointed at a
        // registry would leave that registry's flag set for good.
        end_account_change();
        permit_ = std::move(other.permit_);
        registry_ = std::exchange(other.registry_, nullptr);
    }
    return *this;
}

AccountChangeGuard::~AccountChangeGuard() {
    end_account_change();
}

void AccountChangeGuard::end_account_change() noexcept {
    BackupOperationRegistry* registry = std::exchange(registry_, nullptr);
    if (registry == nullptr) {
        return;
    }
    {
        std::lock_guard lock(registry->mutex);
        registry->account_changing = false;
    }
    // The flag is cleared before the permit goes back.
    ExclusivePermit released = std::move(permit_);
}

Result<AccountChangeGuard> begin_account_change(BackupOperationRegistry& registry, EngineLock& lock) {
    {
        std::lock_guard registry_lock(registry.mutex);
        if (registry.pending_logout_token || registry.account_changing || !registry.operations.empty()) {
            return fail(std::string(ACCOUNT_CHANGE_REFUSED));
        }
        registry.account_changing = true;
    }
    // The registry's lock is released before the engine lock is tried.
    Result<ExclusivePermit> permit = try_engine_exclusive(lock);
    if (!permit) {
        // No guard exists yet to clear the flag, so without this reset later account changes and
        // backup registrations would be refused.
        std::lock_guard registry_lock(registry.mutex);
        registry.account_changing = false;
        return fail(std::move(permit.error()));
    }
    return AccountChangeGuard(std::move(*permit), registry);
}

} // namespace hoardline
