/*
 * Turns the engine lock's two non-waiting attempts into results: a permit that can't be had at
 * once becomes an error text, and a granted one moves to the caller.
 */
#include "operations/engine_gates.hpp"

namespace hoardline {

Result<SharedPermit> try_engine_work(EngineLock& lock) {
    std::optional<SharedPermit> permit = lock.try_shared();
    if (!permit) {
        return fail(std::string(ENGINE_BUSY));
    }
    return std::move(*permit);
}

Result<ExclusivePermit> try_engine_exclusive(EngineLock& lock) {
    std::optional<ExclusivePermit> permit = lock.try_exclusive();
    if (!permit) {
        return fail(std::string(ENGINE_IN_USE));
    }
    return std::move(*permit);
}

} // namespace hoardline
