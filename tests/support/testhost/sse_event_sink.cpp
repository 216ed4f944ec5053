/*
 * Fans each event out through one queue per open stream, so a slow reader holds up neither the
 * emitter nor the other streams. emit() formats the frame once and pushes it to the live
 * subscriptions, while each stream takes its own frames with next(). The sink keeps weak
 * references only, so a dropped stream needs no unsubscribe call. Closing is a handshake: close()
 * marks every queue, then waits for ended() from the other side.
 */
#include "sse_event_sink.hpp"

#include "common/json_parser.hpp"
#include "common/json_writer.hpp"

#include <algorithm>

namespace hoardline::testhost {

SseEventSink::Subscription::Next SseEventSink::Subscription::next(std::chrono::milliseconds wait, std::string& frame) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, wait, [this] { return closed_ || !frames_.empty(); });
    // Queued frames go before closed_: with two frames left at closing, two calls return Frame and
    // the third Closed.
    if (!frames_.empty()) {
        frame = std::move(frames_.front());
        frames_.pop_front();
        return Next::Frame;
    }
    return closed_ ? Next::Closed : Next::Idle;
}

void SseEventSink::Subscription::push(const std::string& frame) {
    {
        std::lock_guard lock(mutex_);
        frames_.push_back(frame);
    }
    cv_.notify_all();
}

void SseEventSink::Subscription::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    cv_.notify_all();
}

void SseEventSink::Subscription::ended() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    cv_.notify_all();
}

bool SseEventSink::Subscription::wait_ended(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return cv_.wait_until(lock, deadline, [this] { return ended_; });
}

std::shared_ptr<SseEventSink::Subscription> SseEventSink::subscribe() {
    auto subscription = std::make_shared<Subscription>();
    std::lock_guard lock(mutex_);
    // Checked under the lock close() takes, so a late stream is either in its list or closed here.
    if (closed_) {
        subscription->close();
    } else {
        subscribers_.push_back(subscription);
    }
    return subscription;
}

void SseEventSink::emit(std::string_view event, std::string payload_json) {
    // payload_json is compact JSON, so the frame stays on one data line.
    const std::string frame = fmt::format("data: {{\"event\":{},\"payload\":{}}}\n\n",
                                          write_json(JsonValue(std::string(event))), payload_json);
    // Strong references taken under the lock let the pushes run after it is released.
    std::vector<std::shared_ptr<Subscription>> live;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(subscribers_, [](const auto& weak) { return weak.expired(); });
        for (const auto& weak : subscribers_) {
            if (auto subscription = weak.lock()) {
                live.push_back(std::move(subscription));
            }
        }
    }
    for (const auto& subscription : live) {
        subscription->push(frame);
    }
}

void SseEventSink::close(std::chrono::milliseconds grace) {
    std::vector<std::shared_ptr<Subscription>> live;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        for (const auto& weak : subscribers_) {
            if (auto subscription = weak.lock()) {
                live.push_back(std::move(subscription));
            }
        }
        subscribers_.clear();
    }
    for (const auto& subscription : live) {
        subscription->close();
    }
    // One deadline for all: three stuck streams cost 2 s at the default grace, not 6.
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (const auto& subscription : live) {
        subscription->wait_ended(deadline);
    }
}

} // namespace hoardline::testhost
