#include "support/kopia_standin/time_text.hpp"

#include <cstdio>
#include <fmt/format.h>

namespace hoardline::kopia_standin {

std::string rfc3339(const timespec& time) {
    std::tm parts{};
    gmtime_r(&time.tv_sec, &parts);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:09}Z", parts.tm_year + 1900, parts.tm_mon + 1,
                       parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, time.tv_nsec);
}

std::string rfc3339_now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return rfc3339(now);
}

std::optional<timespec> parse_rfc3339(std::string_view text) {
    std::tm parts{};
    long nanos = 0;
    int consumed = 0;
    std::string copy(text);
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%9ldZ%n", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                    &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &nanos, &consumed) != 7 ||
        static_cast<std::size_t>(consumed) != copy.size()) {
        return std::nullopt;
    }
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    return timespec{timegm(&parts), nanos};
}

} // namespace hoardline::kopia_standin
