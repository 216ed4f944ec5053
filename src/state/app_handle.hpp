#pragma once

#include "common/event_sink.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/task_pool.hpp"
#include "state/app_settings.hpp"
#include "state/app_state.hpp"
#include "state/engine.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace hoardline {

// What a command or a background task is given: the shared state, the engine's parts, where events go, the
// pools to run work on and the settings. Cheap to copy; every copy shares one state and one engine. The owner
// keeps the pools alive and shuts them down itself before its last copy goes, so that no pool is ever destroyed
// on one of its own workers.
struct AppHandle {
    // First, so that it goes last: the pools end their work before the parts that work uses.
    std::shared_ptr<Engine> engine;
    std::shared_ptr<AppStateWrapper> state;
    std::shared_ptr<EventSink> events;
    std::shared_ptr<TaskPool> commands;
    // The long commands' own workers (the program starts one for each long command running at once); none: they share
    // `commands`.
    std::shared_ptr<TaskPool> long_operations;
    std::shared_ptr<BlockingPool> blocking;
    AppSettings settings;

    // Where backups, restores, maintenance and deletions run.
    TaskPool& long_pool() const { return long_operations ? *long_operations : *commands; }
};

} // namespace hoardline
