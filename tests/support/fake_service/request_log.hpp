#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hoardline::fake {

// One request as it reached the fake, before any scripting or handling.
struct RecordedRequest {
    std::string method;
    std::string path;       // decoded path, without the query
    std::string raw_target; // the request target exactly as sent, query included
    std::string raw_query;  // the part after "?", still encoded; empty when there is none
    std::vector<std::pair<std::string, std::string>> query;   // decoded pairs in the order sent
    std::vector<std::pair<std::string, std::string>> headers; // names in lower case
    std::string body;

    // First value of a header (name matched without regard to case), or nothing.
    std::optional<std::string> header(std::string_view name) const;
    // First value of a query key, or nothing.
    std::optional<std::string> query_value(std::string_view key) const;
};

// Every request in arrival order; safe to use from the server's threads and the test's.
class RequestLog {
public:
    void add(RecordedRequest request);
    std::vector<RecordedRequest> all() const;
    std::vector<RecordedRequest> matching(std::string_view method, std::string_view path) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
};

} // namespace hoardline::fake
