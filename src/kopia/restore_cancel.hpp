#pragma once

#include "common/error.hpp"

#include <string_view>

namespace hoardline {

inline constexpr std::string_view RESTORE_CANCELLED = "Restore cancelled";

// The process-wide set of restore keys (the key of the backup being restored) whose stop the user asked
// for. A key stays until a restore flow clears it. Safe from any thread.

// The whole body of cmd_cancel_restore; never fails.
void request_restore_cancel(std::string_view key);
bool restore_cancel_requested(std::string_view key);
// Fails with "Restore cancelled" when the key is in the set.
Status ensure_restore_not_cancelled(std::string_view key);
// Removing a key that is not there does nothing.
void clear_restore_cancel(std::string_view key);

} // namespace hoardline
