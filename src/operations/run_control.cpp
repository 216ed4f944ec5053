#include "operations/run_control.hpp"

namespace hoardline {

KopiaRunControl kopia_run_control(const BackupOperationPtr& operation) {
    return KopiaRunControl{operation_cancel_token(*operation),
                           [operation](std::string text) { set_operation_message(*operation, std::move(text)); }};
}

KopiaRunControl engine_task_run_control(const BackupOperationPtr& task, const BackupOperationRegistry& registry) {
    KopiaRunControl control = task ? kopia_run_control(task) : KopiaRunControl{};
    control.clock = registry.clock;
    return control;
}

} // namespace hoardline
