#pragma once

#include "api/api_client.hpp"
#include "common/error.hpp"

#include <string>
#include <string_view>

namespace hoardline {

// The end of a backup the user started, the same on every road: its one notice, then its answer. The notice names
// the run by `label` ("Quick backup", "Manual profile backup"): "{label} completed. ID: {id}", or "{label} failed.
// Open Hoardline Vault for details.", and none when a sign-out stopped it. The answer is the new snapshot's
// identifier, or the error with its kind and the text of its causes, so the user reads why it failed.
Result<std::string> end_manual_run(const ApiClient& api, const std::string& name, std::string_view label,
                                   Result<std::string> outcome);

} // namespace hoardline
