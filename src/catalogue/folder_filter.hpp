#pragma once

#include "records/backup_profile.hpp"
#include "records/database_profile.hpp"
#include "records/kopia_snapshot.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace hoardline {

// Whether a record's folder lies in `folder`: equal, or longer with "/" right after it as a byte-wise prefix.
// Nothing is normalised, so "/Work" holds "/Work/2024" but not "/Workshop" or "/work", and "/" holds only "/".
bool folder_lies_in(std::string_view record_folder, std::string_view folder);

// The ids of the records that lie in `folder`, in list order.
std::vector<std::string> filter_in_folder(std::vector<BackupProfile> records, std::string_view folder);
std::vector<std::string> filter_in_folder(std::vector<DatabaseProfile> records, std::string_view folder);
std::vector<std::string> filter_in_folder(std::vector<KopiaSnapshot> records, std::string_view folder);

} // namespace hoardline
