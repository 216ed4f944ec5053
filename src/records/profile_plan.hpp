#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace hoardline {

// What backup and database profiles share, column for column in both tables: the schedule text, the
// retention count and the backup folder, then the scheduler's bookkeeping of their runs.
struct ProfilePlan {
    std::optional<std::string> schedule;
    std::int64_t retention = 0;
    std::string folder;
    bool enabled = false;
    std::optional<std::string> last_run;
    std::optional<std::string> next_run;
    std::uint32_t retry_count = 0;
    std::optional<std::string> retry_at;
    std::optional<std::string> last_error;
    std::optional<std::string> last_error_code;
    std::string schedule_state;
};

} // namespace hoardline
