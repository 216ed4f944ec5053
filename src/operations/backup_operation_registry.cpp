/*
 * Keeps the registry's two maps in step with the work that is running. Registering enters a shared
 * operation under the registry's mutex and returns a guard; the guard's end takes the entry out
 * and wakes the waiters. Sign-out works on lists of shared pointers copied from the maps, so a
 * listed operation stays valid after its guard has erased it. Backups pass the sign-out and
 * account-change gates on the way in, while engine tasks skip them.
 */
#include "operations/backup_operation_registry.hpp"

#include "common/uuid.hpp"

#include <fmt/format.h>
#include <utility>

namespace hoardline {

BackupOperationGuard::BackupOperationGuard(BackupContext context, BackupOperationPtr operation,
                                           BackupOperationRegistry& registry)
    : context_(std::move(context)), operation_(std::move(operation)), registry_(&registry) {}

// Taking the operation out of `other` turns its later release into a no-op; the registry pointer
// can stay behind because it is used only while an operation is held.
BackupOperationGuard::BackupOperationGuard(BackupOperationGuard&& other) noexcept
    : context_(std::move(other.context_)), operation_(std::exchange(other.operation_, nullptr)),
      registry_(other.registry_) {}

BackupOperationGuard& BackupOperationGuard::operator=(BackupOperationGuard&& other) noexcept {
    if (this != &other) {
        // Without this the operation held so far would stay in the map, and threads waiting for it
        // to finish would not be woken.
        release();
        context_ = std::move(other.context_);
        operation_ = std::exchange(other.operation_, nullptr);
        registry_ = other.registry_;
    }
    return *this;
}

BackupOperationGuard::~BackupOperationGuard() {
    release();
}

void BackupOperationGuard::release() noexcept {
    BackupOperationPtr operation = std::exchange(operation_, nullptr);
    if (!operation) {
        return;
    }
    {
        std::lock_guard lock(registry_->mutex);
        auto found = registry_->operations.find(operation->id);
        // Compares the pointer as well as the id, since insert_or_assign could have put another
        // operation under the same id, and that entry must stay.
        if (found != registry_->operations.end() && found->second == operation) {
            registry_->operations.erase(found);
        }
    }
    // Out of the map first, then finished: a later sign-out no longer sees it, an earlier one is woken.
    mark_operation_finished(*operation);
}

EngineTaskGuard::EngineTaskGuard(BackupOperationPtr task, BackupOperationRegistry& registry)
    : task_(std::move(task)), registry_(&registry) {}

EngineTaskGuard::EngineTaskGuard(EngineTaskGuard&& other) noexcept
    : task_(std::exchange(other.task_, nullptr)), registry_(other.registry_) {}

EngineTaskGuard::~EngineTaskGuard() {
    // A moved-from guard holds no task; the guard that took it over does the removal.
    if (!task_) {
        return;
    }
    {
        std::lock_guard lock(registry_->mutex);
        registry_->engine_tasks.erase(task_->id);
    }
    // Runs after the registry's mutex is released, because it takes the task's state_mutex and the
    // two are not to be nested.
    mark_operation_finished(*task_);
}

Result<EngineTaskGuard> register_engine_task(BackupOperationRegistry& registry, std::string label) {
    Result<std::string> id = new_uuid_v4();
    if (!id) {
        // The label is moved from only further down, so it is still whole here: "listing" gives
        // "Could not register the listing".
        return fail(std::move(id.error()).context(fmt::format("Could not register the {}", label)));
    }
    auto task = std::make_shared<BackupOperation>(std::move(*id), std::move(label));
    {
        std::lock_guard lock(registry.mutex);
        registry.engine_tasks.insert_or_assign(task->id, task);
    }
    return EngineTaskGuard(std::move(task), registry);
}

// A snapshot: tasks registered later are not in it, and a listed one may finish before the caller
// reaches it, in which case cancel_operation_for_sign_out returns false.
std::vector<BackupOperationPtr> sign_out_engine_tasks(BackupOperationRegistry& registry) {
    std::lock_guard lock(registry.mutex);
    std::vector<BackupOperationPtr> listed;
    listed.reserve(registry.engine_tasks.size());
    for (const auto& [id, task] : registry.engine_tasks) {
        listed.push_back(task);
    }
    return listed;
}

Result<BackupOperationGuard> register_backup_operation(BackupOperationRegistry& registry, BackupContext context,
                                                       std::string label) {
    Result<std::string> id = new_uuid_v4();
    if (!id) {
        return fail(std::move(id.error()).context("Could not register the backup"));
    }
    auto operation = std::make_shared<BackupOperation>(std::move(*id), std::move(label));
    {
        std::lock_guard lock(registry.mutex);
        // Checked in the same locked section as the insertion. begin_account_change tests for an
        // empty map and sets its flag under this mutex too, so either it sees this backup or this
        // call sees the flag.
        if (registry.pending_logout_token || registry.account_changing) {
            return fail(std::string(REGISTRATION_REFUSED));
        }
        registry.operations.insert_or_assign(operation->id, operation);
    }
    return BackupOperationGuard(std::move(context), std::move(operation), registry);
}

void set_operation_label(const BackupOperationGuard& guard, std::string label) {
    set_operation_label(guard.operation(), std::move(label));
}

// The operation stays in the map until the guard is released, so begin_account_change is still
// refused after this call. The guard must not have been moved from, as operation() dereferences
// its pointer.
void mark_operation_finished(const BackupOperationGuard& guard) {
    mark_operation_finished(guard.operation());
}

Result<std::vector<BackupOperationPtr>> confirm_sign_out_operations(BackupOperationRegistry& registry,
                                                                    std::string_view token) {
    std::lock_guard lock(registry.mutex);
    // No pending token and a different one give the same failure.
    if (!registry.pending_logout_token || *registry.pending_logout_token != token) {
        return fail(std::string(SIGN_OUT_EXPIRED));
    }
    std::vector<BackupOperationPtr> listed;
    listed.reserve(registry.operations.size());
    for (const auto& [id, operation] : registry.operations) {
        listed.push_back(operation);
    }
    return listed;
}

void clear_pending_sign_out(BackupOperationRegistry& registry, std::string_view token) {
    std::lock_guard lock(registry.mutex);
    // The comparison keeps a late call with an old token from clearing the token of a newer
    // sign-out.
    if (registry.pending_logout_token && *registry.pending_logout_token == token) {
        registry.pending_logout_token.reset();
    }
}

} // namespace hoardline
