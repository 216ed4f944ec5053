#pragma once

#include <string>
#include <string_view>

namespace hoardline {

// The standard reason phrase of an HTTP status code, or nothing for a code without one.
std::string_view status_reason_phrase(long code);

// "404 Not Found"; a code without a reason phrase reads "599 <unknown status code>".
std::string status_text(long code);

inline bool is_success_status(long code) {
    return code >= 200 && code <= 299;
}

} // namespace hoardline
