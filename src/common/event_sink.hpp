#pragma once

#include <string>
#include <string_view>

namespace hoardline {

// Where back-end events go: the window's page in the program, a server-sent event stream in the test host,
// a recorder in unit tests. emit() may be called from any thread and must not block on the caller's locks.
class EventSink {
public:
    virtual ~EventSink() = default;
    // payload_json is one compact JSON value.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
};

// Drops every event; for code paths that run without a window.
class NullEventSink final : public EventSink {
public:
    void emit(std::string_view, std::string) override {}
};

} // namespace hoardline
