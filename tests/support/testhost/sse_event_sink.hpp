#pragma once

#include "common/event_sink.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline::testhost {

// Hands every back-end event to each open /events stream as one server-sent event frame,
// "data: {"event":NAME,"payload":VALUE}\n\n".
class SseEventSink final : public EventSink {
public:
    class Subscription {
    public:
        enum class Next { Frame, Idle, Closed };
        // Waits up to `wait` for the next frame; Idle when none came, Closed once the sink has closed.
        Next next(std::chrono::milliseconds wait, std::string& frame);
        // Called once the stream has written its last chunk after Closed.
        void ended();

    private:
        friend class SseEventSink;
        void push(const std::string& frame);
        void close();
        bool wait_ended(std::chrono::steady_clock::time_point deadline);

        std::mutex mutex_;
        std::condition_variable cv_;
        std::deque<std::string> frames_;
        bool closed_ = false;
        bool ended_ = false;
    };

    // A stream that sees every event emitted from now on.
    std::shared_ptr<Subscription> subscribe();

    void emit(std::string_view event, std::string payload_json) override;

    // Ends every stream, now and later, and waits (up to `grace`) until the open ones have written
    // their last chunk: a server stopped before that cuts them off mid-stream.
    void close(std::chrono::milliseconds grace = std::chrono::seconds(2));

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<Subscription>> subscribers_;
    bool closed_ = false;
};

} // namespace hoardline::testhost
