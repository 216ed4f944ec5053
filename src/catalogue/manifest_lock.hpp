#pragma once

#include <mutex>

namespace hoardline {

// An engine's one lock (`Engine::manifest_lock`) around every edit of the service's snapshot catalogue,
// whatever the account: held from before the fetch until the last upload attempt, so two edits never
// overwrite each other.
struct ManifestLock {
    std::mutex mutex;
};

} // namespace hoardline
