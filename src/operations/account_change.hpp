#pragma once

#include "common/error.hpp"
#include "operations/backup_operation_registry.hpp"
#include "runtime/engine_lock.hpp"

#include <string_view>

namespace hoardline {

inline constexpr std::string_view ACCOUNT_CHANGE_REFUSED =
    "Wait for active operations or sign-out before changing accounts or workspaces";

// Held while an account or workspace change runs: the registry's `account_changing` flag is set and
// the exclusive engine permit is held. Its release (end_account_change) clears the flag first, then
// gives the permit back.
class AccountChangeGuard {
public:
    AccountChangeGuard(AccountChangeGuard&& other) noexcept;
    AccountChangeGuard& operator=(AccountChangeGuard&& other) noexcept;
    AccountChangeGuard(const AccountChangeGuard&) = delete;
    AccountChangeGuard& operator=(const AccountChangeGuard&) = delete;
    ~AccountChangeGuard();

private:
    friend Result<AccountChangeGuard> begin_account_change(BackupOperationRegistry&, EngineLock&);
    AccountChangeGuard(ExclusivePermit permit, BackupOperationRegistry& registry) noexcept;
    void end_account_change() noexcept;

    ExclusivePermit permit_;
    BackupOperationRegistry* registry_; // null once moved from
};

// Refused while a sign-out is pending, another change runs or any backup is registered, and while any
// engine work holds a permit (then the flag is reset).
Result<AccountChangeGuard> begin_account_change(BackupOperationRegistry& registry, EngineLock& lock);

} // namespace hoardline
