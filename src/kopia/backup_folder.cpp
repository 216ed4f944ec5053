/*
 * Brings a folder path to one spelling or rejects it. The text is trimmed, its separators are
 * unified, and its segments are split, checked together and joined again.
 */
#include "kopia/backup_folder.hpp"

#include "common/text.hpp"

#include <algorithm>
#include <vector>

namespace hoardline {
namespace {

constexpr std::size_t MAX_SEGMENTS = 8;
constexpr std::size_t MAX_SEGMENT_BYTES = 50;

// The dot is not in the set, so "." and ".." are refused as segments.
bool is_segment_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
           c == '_';
}

} // namespace

Result<std::string> normalize_backup_folder(std::string_view folder) {
    std::string text(trim_unicode(folder));
    std::ranges::replace(text, '\\', '/');
    // Blank input means the root, as "/" does. "//" does not match here, yields no segments and
    // fails below.
    if (text.empty() || text == "/") {
        return std::string("/");
    }
    std::vector<std::string_view> segments;
    std::string_view rest = text;
    while (!rest.empty()) {
        auto slash = rest.find('/');
        auto segment = rest.substr(0, slash);
        if (!segment.empty()) {
            segments.push_back(segment);
        }
        // Without a further slash the rest must become empty: npos + 1 wraps to 0, and the loop
        // would never end.
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    }
    bool valid =
        !segments.empty() && segments.size() <= MAX_SEGMENTS && std::ranges::all_of(segments, [](std::string_view s) {
            return s.size() <= MAX_SEGMENT_BYTES && std::ranges::all_of(s, is_segment_char);
        });
    if (!valid) {
        return fail(std::string(INVALID_BACKUP_FOLDER));
    }
    std::string normal;
    for (auto segment : segments) {
        normal += '/';
        normal += segment;
    }
    return normal;
}

} // namespace hoardline
