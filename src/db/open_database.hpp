#pragma once

#include "common/error.hpp"
#include "db/connection.hpp"
#include "db/fault_hook.hpp"

#include <filesystem>
#include <memory>

namespace hoardline {

inline constexpr const char* DATABASE_FILE_NAME = "hoardline.db";

// Creates the data folder (0700), opens hoardline.db in it, sets the pragmas, creates the schema
// and runs the store's steps (open_schema_steps) up to the first one a higher module installs.
// The error's message is the context text of the failing step.
// A fault hook, when given, is installed before the first statement runs.
Result<Connection> open_database(const std::filesystem::path& data_dir, std::shared_ptr<FaultHook> faults = nullptr);

} // namespace hoardline
