/*
 * Clears the process's dumpable flag through prctl, and returns the errno text when the kernel
 * refuses.
 */
#include "platform/process_privacy.hpp"

#include <cerrno>
#include <cstring>
#include <sys/prctl.h>

namespace hoardline {

Status make_process_undumpable() {
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        return failf("Cannot keep the program out of core dumps: {}", std::strerror(errno));
    }
    return {};
}

} // namespace hoardline
