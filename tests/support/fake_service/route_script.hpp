#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline::fake {

// What a test makes a route do instead of (or before) its normal answer.
// A script with a status or a body replaces the answer: the route's handler does not run and the fake's
// state does not change; a missing body is an empty one, a missing status is 200. A script with only a delay
// waits and then lets the route answer normally.
struct RouteScript {
    std::optional<int> status;
    std::optional<std::string> body;
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};
    // The body sent in chunks without a length, as a streaming server does.
    bool unsized = false;
    // Only this call of the route (1 for the next one), counted from when the script was added; else every call.
    std::optional<std::size_t> nth_call;
};

// The script chosen for one call.
struct ScriptedCall {
    RouteScript script;
    bool replaces_reply() const { return script.status.has_value() || script.body.has_value(); }
};

// Scripts by method and path. A path ending in "*" matches every path that starts with what precedes it.
class RouteScripts {
public:
    void add(std::string method, std::string path, RouteScript script);
    void clear();
    // Counts this call for every script of the route and returns the first one that applies to it.
    std::optional<ScriptedCall> take(std::string_view method, std::string_view path);

private:
    struct Entry {
        std::string method;
        std::string path;
        RouteScript script;
        std::size_t calls = 0;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

} // namespace hoardline::fake
