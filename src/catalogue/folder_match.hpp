#pragma once

#include "records/kopia_snapshot.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline {

// True when `folder` equals `parent` or begins with it followed by "/", after both sides are put in
// their normal form, so a stored "docs" matches "/docs"; a text that has no normal form is compared as
// it stands. "/a" holds "/a" and "/a/b" but not "/ab"; "/" holds only "/".
bool normalized_folder_lies_in(std::string_view folder, std::string_view parent);

// The catalogue entries of a folder deletion, in catalogue order.
std::vector<std::string> folder_snapshot_ids(const std::vector<KopiaSnapshot>& snapshots, std::string_view folder);

// The identifiers pruning deletes, newest surplus first, compared on normalised folders. `spared`
// (the snapshot a run has just made) is never among them.
std::vector<std::string> prune_selection(std::vector<KopiaSnapshot> snapshots, std::string_view profile_id,
                                         std::string_view folder, std::uint64_t keep, std::string_view spared = {});

} // namespace hoardline
