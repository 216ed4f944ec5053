/*
 * Builds the controls through which Kopia runs learn of a cancel, and ties a restore to both ways
 * of stopping it. Sign-out and the user's cancel end in the same operation token, so a restore has
 * one thing to watch.
 */
#include "operations/run_control.hpp"

#include "state/engine.hpp"

#include <utility>

namespace hoardline {

KopiaRunControl kopia_run_control(const BackupOperationPtr& operation) {
    return KopiaRunControl{operation_cancel_token(*operation),
                           [operation](std::string text) { set_operation_message(*operation, std::move(text)); }};
}

KopiaRunControl engine_task_run_control(const BackupOperationPtr& task, const BackupOperationRegistry& registry) {
    // Without a task the control keeps its default token and callback; only the clock is set.
    KopiaRunControl control = task ? kopia_run_control(task) : KopiaRunControl{};
    control.clock = registry.clock;
    return control;
}

Result<RestoreWork> register_restore_work(const AppHandle& app, std::string label, std::string_view restore_key) {
    auto task = register_engine_task(*app.engine->operations, std::move(label));
    if (!task) {
        return fail(std::move(task.error()));
    }
    // The user's cancel ends the restore's task as a sign-out does: every wait of the restore watches it.
    RestoreCancelHold cancel(*app.engine->cancelled_restores, restore_key,
                             [operation = task->shared_operation()] { cancel_operation_for_sign_out(*operation); });
    KopiaRunControl control = engine_task_run_control(task->shared_operation(), *app.engine->operations);
    // Members are destroyed in reverse order, so the cancel registration goes before the task it
    // refers to.
    return RestoreWork{std::move(*task), std::move(cancel), std::move(control)};
}

bool restore_work_stopped(const RestoreWork& work) {
    return operation_cancelled(*work.task.shared_operation());
}

} // namespace hoardline
