#pragma once

#include "common/error.hpp"

#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace hoardline {

inline constexpr std::string_view RESTORE_CANCELLED = "Restore cancelled";

// An engine's set (`Engine::cancelled_restores`) of restore keys (the key of the backup being restored) whose
// stop the user asked for. A key stays until a restore flow clears it. Safe from any thread.
class CancelledRestores {
public:
    CancelledRestores() = default;
    CancelledRestores(const CancelledRestores&) = delete;
    CancelledRestores& operator=(const CancelledRestores&) = delete;

    // How many times a running restore has looked for its key: after a request for another key, a later
    // count shows the restore looked and ran on.
    std::size_t looks() const;

private:
    friend void request_restore_cancel(CancelledRestores&, std::string_view);
    friend bool restore_cancel_requested(const CancelledRestores&, std::string_view);
    friend void clear_restore_cancel(CancelledRestores&, std::string_view);

    mutable std::mutex mutex_;
    std::set<std::string, std::less<>> keys_;
    mutable std::size_t looks_ = 0;
};

// The whole body of cmd_cancel_restore; never fails.
void request_restore_cancel(CancelledRestores& cancels, std::string_view key);
bool restore_cancel_requested(const CancelledRestores& cancels, std::string_view key);
// Fails with "Restore cancelled" when the key is in the set.
Status ensure_restore_not_cancelled(const CancelledRestores& cancels, std::string_view key);
// Removing a key that is not there does nothing.
void clear_restore_cancel(CancelledRestores& cancels, std::string_view key);

} // namespace hoardline
