#pragma once

#include <chrono>
#include <condition_variable>
#include <stop_token>
#include <utility>

namespace hoardline {

// A cancellation token over std::stop_token. The default token is never cancelled.
class CancelToken {
public:
    CancelToken() = default;
    // Implicit on purpose: a std::jthread's or std::stop_source's token passes straight in.
    CancelToken(std::stop_token token) noexcept : token_(std::move(token)) {} // NOLINT(google-explicit-constructor)

    bool cancelled() const noexcept { return token_.stop_requested(); }
    const std::stop_token& stop_token() const noexcept { return token_; }

private:
    std::stop_token token_;
};

// Waits on `cv` until `ready()` holds or the token is cancelled; returns the last value of `ready()`.
template <typename Lock, typename Predicate>
bool wait_or_cancel(std::condition_variable_any& cv, Lock& lock, const CancelToken& token, Predicate ready) {
    return cv.wait(lock, token.stop_token(), std::move(ready));
}

// As wait_or_cancel, but gives up after `timeout` as well.
template <typename Lock, typename Rep, typename Period, typename Predicate>
bool wait_for_or_cancel(std::condition_variable_any& cv, Lock& lock, const CancelToken& token,
                        std::chrono::duration<Rep, Period> timeout, Predicate ready) {
    return cv.wait_for(lock, token.stop_token(), timeout, std::move(ready));
}

// Sleeps for `duration` unless cancelled first; true when the whole time passed.
bool sleep_or_cancel(std::chrono::nanoseconds duration, const CancelToken& token);

} // namespace hoardline
