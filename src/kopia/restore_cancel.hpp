#pragma once

#include "common/error.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace hoardline {

inline constexpr std::string_view RESTORE_CANCELLED = "Restore cancelled";

class RestoreCancelHold;

// An engine's running restores (`Engine::cancelled_restores`), each under its restore key (the key of the backup
// being restored) with the stop that ends all of its work, the connect and every Kopia run included. A cancel
// request reaches the restores of its key that run at that moment; one that comes before a restore starts or after
// it ended does nothing. Safe from any thread.
class CancelledRestores {
public:
    CancelledRestores() = default;
    CancelledRestores(const CancelledRestores&) = delete;
    CancelledRestores& operator=(const CancelledRestores&) = delete;

private:
    friend class RestoreCancelHold;
    friend void request_restore_cancel(CancelledRestores&, std::string_view);

    std::mutex mutex_;
    std::multimap<std::string, std::pair<std::uint64_t, std::function<void()>>, std::less<>> running_;
    std::uint64_t next_ = 0;
};

// A running restore's place under its key: while it is held, a cancel request for the key calls `stop` (on the
// requesting thread, so it must not block). The set must outlive it.
class RestoreCancelHold {
public:
    RestoreCancelHold(CancelledRestores& cancels, std::string_view key, std::function<void()> stop);
    RestoreCancelHold(RestoreCancelHold&& other) noexcept;
    RestoreCancelHold& operator=(RestoreCancelHold&&) = delete;
    RestoreCancelHold(const RestoreCancelHold&) = delete;
    RestoreCancelHold& operator=(const RestoreCancelHold&) = delete;
    ~RestoreCancelHold();

private:
    CancelledRestores* cancels_; // null once moved from
    std::uint64_t id_;
};

// The whole body of cmd_cancel_restore; never fails.
void request_restore_cancel(CancelledRestores& cancels, std::string_view key);

} // namespace hoardline
