#pragma once

#include "common/json_parser.hpp"
#include "records/backup_history_entry.hpp"

#include <string>

namespace hoardline {

// A history row as the history command returns it: snake_case keys in field order, none as null.
JsonValue backup_history_entry_to_json(const BackupHistoryEntry& entry);
std::string serialize_backup_history_entry(const BackupHistoryEntry& entry);

} // namespace hoardline
