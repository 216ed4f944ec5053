#pragma once

#include "common/json_parser.hpp"
#include "records/kopia_snapshot.hpp"

namespace hoardline {

// One snapshot object as Kopia prints it ("snapshot create --json", or an element of "snapshot list
// --json") as the program's record; the program's own facts come back from the snapshot's tags. Never
// fails: a member that is missing or of another type takes its default, and `folder` is always "/".
KopiaSnapshot snapshot_from_cli_json(const JsonValue& value);

} // namespace hoardline
