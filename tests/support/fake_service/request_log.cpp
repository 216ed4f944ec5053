/*
 * Keeps received requests in one list behind a mutex and hands out copies made under the lock, so
 * a reader can go on using its result while other threads add or clear.
 */
#include "fake_service/request_log.hpp"

#include <algorithm>
#include <cctype>

namespace hoardline::fake {

namespace {

// Texts of different length are unequal. The parameters are unsigned char because std::tolower is
// undefined for negative values, which a plain char may hold.
bool same_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b,
                              [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

} // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (same_ignoring_case(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<std::string> RecordedRequest::query_value(std::string_view key) const {
    for (const auto& [name, value] : query) {
        if (name == key) {
            return value;
        }
    }
    return std::nullopt;
}

void RequestLog::add(RecordedRequest request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
}

std::vector<RecordedRequest> RequestLog::all() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Both comparisons are exact and mind the case; path is the decoded one without the query, so an
// argument holding "?x=1" taken from a URL finds nothing.
std::vector<RecordedRequest> RequestLog::matching(std::string_view method, std::string_view path) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> found;
    for (const auto& request : requests_) {
        if (request.method == method && request.path == path) {
            found.push_back(request);
        }
    }
    return found;
}

void RequestLog::clear() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

} // namespace hoardline::fake
