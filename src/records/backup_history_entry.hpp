#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace hoardline {

// One row of the legacy table backup_history.
struct BackupHistoryEntry {
    std::string id;
    std::string filename;
    std::string remote_key;
    std::int64_t size = 0;
    std::int64_t encrypted_size = 0;
    std::string started_at;
    std::optional<std::string> completed_at;
    std::string status;
};

} // namespace hoardline
