#pragma once

#include "common/error.hpp"
#include "runtime/engine_lock.hpp"

#include <string_view>

namespace hoardline {

inline constexpr std::string_view ENGINE_BUSY =
    "The engine is busy with maintenance, an account change, or an update; try again when it finishes";
inline constexpr std::string_view ENGINE_IN_USE = "A backup, restore, deletion, or maintenance task is still running";

// A shared permit without waiting, for ordinary engine work; refused with ENGINE_BUSY while anyone holds
// or awaits the exclusive permit.
Result<SharedPermit> try_engine_work(EngineLock& lock);

// The exclusive permit without waiting, for sign-out and the other gates that must not interrupt
// running work; refused with ENGINE_IN_USE.
Result<ExclusivePermit> try_engine_exclusive(EngineLock& lock);

} // namespace hoardline
