#pragma once

#include "records/database_tool.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace hoardline {

// The folders searched: each entry of `path_variable` (split at ':'), then /opt/lampp/bin and
// /usr/local/mysql/bin; each once, in the order found.
std::vector<std::filesystem::path> database_tool_folders(const std::optional<std::string>& path_variable);

// Every MariaDB or MySQL dump tool with its client beside it in `folders` (mariadb-dump with mariadb,
// mysqldump with mysql), probed once per canonical dump path and ordered by it. Never fails: what cannot be
// read or probed only makes the list shorter or plainer. Blocking.
std::vector<DatabaseTool> discover_database_tools(const std::vector<std::filesystem::path>& folders);

// The same over this program's PATH and the fixed folders.
std::vector<DatabaseTool> discover_database_tools();

} // namespace hoardline
