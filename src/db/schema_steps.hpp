#pragma once

#include "common/error.hpp"
#include "db/connection.hpp"

#include <cstdint>
#include <functional>

namespace hoardline {

// The store's layout is numbered: PRAGMA user_version holds the last step it has had. 0 is a store from before
// the numbering, of any earlier layout; every step is safe to repeat, so such a store runs them all.
inline constexpr std::uint32_t SCHEDULE_TIMES_STEP = 8;
inline constexpr std::uint32_t SCHEMA_VERSION = SCHEDULE_TIMES_STEP;

// The bodies of numbered steps whose logic lives in higher modules; the list here holds only their places.
struct InstalledSchemaSteps {
    // Moves stored next runs to machine-local time; it keeps its own metadata marker, which earlier stores
    // and programs read.
    std::function<Status(Connection&)> schedule_times_to_local;
};

// The store's PRAGMA user_version.
Result<std::uint32_t> schema_version(Connection& db);

// The open's pass over the list, in order: the work of every open, and each numbered step the store has not
// had, up to the first one whose body is not installed. A step's number is written once it succeeded, so a
// failed step leaves the version as it was; a step that finds its columns already there has its number written
// with the next one that runs. The error's message is the failing step's context text.
Status open_schema_steps(Connection& db, const InstalledSchemaSteps& installed = {});

// The numbered steps the open left to the installed bodies, in order (the work of every open ran with it).
// A body's error comes back as it is; start-up names it.
Status finish_schema_steps(Connection& db, const InstalledSchemaSteps& installed);

} // namespace hoardline
