#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hoardline {

// The source every snapshot of one database profile is filed under: "/hoardline-database/" and the profile id,
// every byte but ASCII letters, digits, '-' and '_' written as %XX, so that no id reads as Kopia's
// "user@host:path" form or steps out of the folder. Without it every stream snapshot would share Kopia's source
// "<working folder>/-", and listing and retention per source would mix the profiles.
std::string database_snapshot_source(std::string_view profile_id);

// The Kopia arguments of a database snapshot streamed from standard input (the last argument, "-"): the file
// name Kopia stores the stream under, the profile's own source, the database, profile, trigger and run tags, the
// description "Hoardline database backup: <profile name>", JSON output and no progress. Pure.
std::vector<std::string> database_snapshot_args(std::string_view stdin_file_name, std::string_view profile_id,
                                                std::string_view trigger, std::string_view profile_name,
                                                std::string_view run_id);

} // namespace hoardline
