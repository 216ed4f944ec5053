#pragma once

#include "common/error.hpp"
#include "common/json_parser.hpp"
#include "records/kopia_snapshot.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace hoardline {

// The program's Kopia tags: written as "--tags=<name>:<value>", read back under "tag:<name>".
inline constexpr std::string_view TAG_BACKUP_KIND = "backup-kind";
inline constexpr std::string_view TAG_DATABASE_PROFILE = "database-profile";
inline constexpr std::string_view TAG_PROFILE = "hoardline-profile";
inline constexpr std::string_view TAG_TRIGGER = "hoardline-trigger";
// A new identifier for each snapshot run, so that the run's snapshots can be found again.
inline constexpr std::string_view TAG_RUN = "hoardline-run";

// "--tags=<name>:<value>".
std::string kopia_tag_arg(std::string_view name, std::string_view value);

// The record of one snapshot object as Kopia prints it ("snapshot create --json", or an element of
// "snapshot list --json"). Total: each member that is missing or of another type takes its default, a
// value that is not an object gives a record of defaults, and `folder` is always "/". Callers that need
// an identifier check `id` themselves.
KopiaSnapshot snapshot_from_kopia_json(const JsonValue& value);

// Why Kopia left a snapshot incomplete (its "incomplete" member: "checkpoint" for the one it saves every 45 minutes
// of upload, "canceled" when it was stopped by a signal); nothing for a complete snapshot. An incomplete snapshot is
// never a restore point.
std::optional<std::string> kopia_incomplete_reason(const JsonValue& value);

// How a snapshot run fails that printed a snapshot Kopia left incomplete ("Kopia snapshot create failed: the
// snapshot of <source> was left incomplete (<reason>)"); nothing for a complete one.
std::optional<Error> incomplete_snapshot_error(const JsonValue& value);

} // namespace hoardline
