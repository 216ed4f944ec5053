/*
 * Builds one ManifestLock on the first call and gives that same lock to each later caller.
 */
#include "catalogue/manifest_lock.hpp"

namespace hoardline {

ManifestLock& kopia_manifest_lock() {
    static ManifestLock lock;
    return lock;
}

} // namespace hoardline
