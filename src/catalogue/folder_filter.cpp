/*
 * Picks the ids of profiles, database profiles or snapshots whose folder is a given folder or lies
 * beneath it. The three public overloads share one template, which finds each record's folder at
 * compile time and applies one byte-wise test.
 */
#include "catalogue/folder_filter.hpp"

#include <utility>

namespace hoardline {
namespace {

// Profiles keep their folder with the rest of their plan; catalogue entries carry it themselves.
template <typename Record> const std::string& folder_of(const Record& record) {
    // Decided by the record's type, so a new record type needs either `plan.folder` or `folder` to
    // compile.
    if constexpr (requires { record.plan.folder; }) {
        return record.plan.folder;
    } else {
        return record.folder;
    }
}

template <typename Record>
std::vector<std::string> ids_in_folder(std::vector<Record>& records, std::string_view folder) {
    std::vector<std::string> ids;
    for (Record& record : records) {
        if (folder_lies_in(folder_of(record), folder)) {
            // The id is moved out, which is fine because the public overloads take their list by
            // value and drop it afterwards.
            ids.push_back(std::move(record.id));
        }
    }
    return ids;
}

} // namespace

// The length test comes first so that the index is in range. For "/Work", "/Work/2024" has "/" at
// index 5 and matches, while "/Workshop" has "s" there. An empty `folder` matches an empty record
// folder and every one that starts with "/".
bool folder_lies_in(std::string_view record_folder, std::string_view folder) {
    return record_folder == folder || (record_folder.size() > folder.size() && record_folder.starts_with(folder) &&
                                       record_folder[folder.size()] == '/');
}

std::vector<std::string> filter_in_folder(std::vector<BackupProfile> records, std::string_view folder) {
    return ids_in_folder(records, folder);
}

std::vector<std::string> filter_in_folder(std::vector<DatabaseProfile> records, std::string_view folder) {
    return ids_in_folder(records, folder);
}

std::vector<std::string> filter_in_folder(std::vector<KopiaSnapshot> records, std::string_view folder) {
    return ids_in_folder(records, folder);
}

} // namespace hoardline
