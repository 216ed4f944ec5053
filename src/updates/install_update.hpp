#pragma once

#include "common/error.hpp"
#include "common/json_parser.hpp"
#include "state/app_handle.hpp"

namespace hoardline {

// Checks again for a newer signed release, downloads it with `update-progress` events, verifies its signature and
// puts it in place of the program, all while holding the engine exclusively; null on success. Refused at once with
// UPDATE_BUSY while any engine work runs, before any request or event.
Result<JsonValue> cmd_install_update(const AppHandle& app);

} // namespace hoardline
