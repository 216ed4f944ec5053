#pragma once

#include "catalogue/manifest_lock.hpp"
#include "common/error.hpp"
#include "common/json_parser.hpp"
#include "state/app_state.hpp"

#include <optional>
#include <string>
#include <string_view>

// The backup folder commands: one request each, the service's JSON reply returned unchanged. The texts go to
// the service exactly as the page sent them; the service decides what a valid folder is.
namespace hoardline {

// GET /backup/folders.
Result<JsonValue> cmd_list_folders(AppStateWrapper& state);
// POST /backup/move {"destinationFolder","key"}, under the manifest lock: a move is a catalogue edit and
// must not land between another edit's fetch and upload, where that upload would undo it.
Result<JsonValue> cmd_move_backup(AppStateWrapper& state, ManifestLock& manifest, std::string_view key,
                                  std::string_view destination_folder);
// POST /backup/create-folder {"name","parentFolder"}; no parent is "/".
Result<JsonValue> cmd_create_folder(AppStateWrapper& state, std::string_view name,
                                    const std::optional<std::string>& parent_folder);

} // namespace hoardline
