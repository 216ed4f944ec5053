#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace hoardline::kopia_standin {

// RFC 3339 in UTC with nanoseconds, "2024-05-01T10:00:00.123456789Z": sortable as text.
std::string rfc3339(const timespec& time);
std::string rfc3339_now();
std::optional<timespec> parse_rfc3339(std::string_view text);

} // namespace hoardline::kopia_standin
