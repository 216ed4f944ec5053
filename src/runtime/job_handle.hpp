#pragma once

#include "common/error.hpp"
#include "runtime/cancel_token.hpp"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace hoardline {

namespace detail {

// The slot a pool fills in when a job ends; shared by the handle and the job, so that the job
// can finish (and store its result) after every handle is gone.
template <typename T> struct JobState {
    std::mutex mutex;
    std::condition_variable_any done;
    std::optional<Result<T>> result;

    void complete(Result<T> value) {
        {
            std::lock_guard lock(mutex);
            result.emplace(std::move(value));
        }
        done.notify_all();
    }
};

// Runs `body` (which returns Result<T>) and turns an escaping exception into `failure_text`,
// with the exception's own text kept as the cause for logs and tests.
template <typename T, typename Body> Result<T> run_caught(Body& body, std::string_view failure_text) noexcept {
    try {
        try {
            return std::invoke(body);
        } catch (const std::exception& e) {
            return fail(Error(e.what()).context(std::string(failure_text)));
        } catch (...) {
            return fail(std::string(failure_text));
        }
    } catch (...) {
        // Only allocation failure gets here, while building the error itself.
        std::terminate();
    }
}

template <typename R> struct ResultValue;
template <typename T> struct ResultValue<Result<T>> { using type = T; };

} // namespace detail

// A future-like handle to the outcome of one job. Dropping it does not stop the job.
template <typename T> class JobHandle {
public:
    explicit JobHandle(std::shared_ptr<detail::JobState<T>> state) : state_(std::move(state)) {}

    // A handle whose job has already ended, for jobs that could not even be started.
    static JobHandle finished(Result<T> result) {
        auto state = std::make_shared<detail::JobState<T>>();
        state->complete(std::move(result));
        return JobHandle(std::move(state));
    }

    // False once get() has taken the result.
    bool valid() const noexcept { return state_ != nullptr; }

    bool ready() const {
        if (!state_) {
            return false;
        }
        std::lock_guard lock(state_->mutex);
        return state_->result.has_value();
    }

    // Waits until the job has ended (true) or the token is cancelled (false).
    bool wait(const CancelToken& token = {}) const {
        if (!state_) {
            return false;
        }
        std::unique_lock lock(state_->mutex);
        return wait_or_cancel(state_->done, lock, token, [this] { return state_->result.has_value(); });
    }

    // Waits at most `timeout`; true when the job has ended.
    template <typename Rep, typename Period> bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
        if (!state_) {
            return false;
        }
        std::unique_lock lock(state_->mutex);
        return state_->done.wait_for(lock, timeout, [this] { return state_->result.has_value(); });
    }

    // Waits for the job and takes its result; the handle is empty afterwards.
    Result<T> get() {
        if (!state_) {
            return fail("The job's result was already taken");
        }
        std::unique_lock lock(state_->mutex);
        state_->done.wait(lock, [this] { return state_->result.has_value(); });
        Result<T> out = std::move(*state_->result);
        lock.unlock();
        state_.reset();
        return out;
    }

private:
    std::shared_ptr<detail::JobState<T>> state_;
};

} // namespace hoardline
