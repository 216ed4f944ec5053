#pragma once

#include <mutex>

namespace hoardline {

// The one lock of the process around every edit of the service's snapshot catalogue, whatever the account:
// held from before the fetch until the last upload attempt, so two edits never overwrite each other.
std::mutex& kopia_manifest_lock();

} // namespace hoardline
