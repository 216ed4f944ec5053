#pragma once

#include "common/error.hpp"
#include "state/app_handle.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace hoardline {

// Runs an engine task (a callable returning Status) on the app's blocking pool and waits for it. A task
// that ended abnormally gives `panicked_text` over the worker's failure; the task's own error passes as is.
template <typename Task> Status await_blocking_task(const AppHandle& app, Task task, std::string_view panicked_text) {
    auto outcome = app.blocking->spawn_blocking(std::move(task)).get();
    if (!outcome) {
        return fail(std::move(outcome.error()).context(std::string(panicked_text)));
    }
    return std::move(*outcome);
}

} // namespace hoardline
