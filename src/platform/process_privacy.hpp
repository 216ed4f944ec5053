#pragma once

#include "common/error.hpp"

namespace hoardline {

// Keeps the program's memory, where the vault key lives while it is unlocked, out of core dumps and away from
// other processes of the same user that would attach to it or read its /proc files.
Status make_process_undumpable();

} // namespace hoardline
