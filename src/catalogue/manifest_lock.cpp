#include "catalogue/manifest_lock.hpp"

namespace hoardline {

std::mutex& kopia_manifest_lock() {
    static std::mutex lock;
    return lock;
}

} // namespace hoardline
