#pragma once

#include "common/error.hpp"
#include "runtime/engine_lock.hpp"

namespace hoardline {

// A shared permit without waiting, for ordinary engine work; refused with the engine-busy text while
// anyone holds or awaits the exclusive permit.
Result<SharedPermit> try_engine_work(EngineLock& lock);

// The exclusive permit without waiting, for sign-out and the other gates that must not interrupt
// running work; refused with "A backup, restore, deletion, or maintenance task is still running".
Result<ExclusivePermit> try_engine_exclusive(EngineLock& lock);

} // namespace hoardline
