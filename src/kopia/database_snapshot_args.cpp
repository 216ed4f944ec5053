/*
 * Builds the argument list for a database snapshot read from standard input; nothing is run here.
 * The profile id appears in two forms: percent-encoded within the source path, and as given in the
 * tags.
 */
#include "kopia/database_snapshot_args.hpp"

#include "kopia/kopia_command.hpp"
#include "kopia/snapshot_json.hpp"

#include <fmt/format.h>

namespace hoardline {

std::string database_snapshot_source(std::string_view profile_id) {
    std::string source = "/hoardline-database/";
    for (char c : profile_id) {
        // The unsigned cast makes bytes above 127 compare and print as 128 to 255 even where char
        // is signed.
        auto byte = static_cast<unsigned char>(c);
        bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                     byte == '-' || byte == '_';
        // "a/b" becomes "a%2Fb". The percent sign is itself escaped, as "%25", so two different
        // ids cannot end up with the same source.
        source += plain ? std::string(1, c) : fmt::format("%{:02X}", byte);
    }
    return source;
}

std::vector<std::string> database_snapshot_args(std::string_view stdin_file_name, std::string_view profile_id,
                                                std::string_view trigger, std::string_view profile_name,
                                                std::string_view run_id) {
    // Each flag is one element together with its value, so blanks in the profile name do not split
    // the description.
    return {"snapshot",
            "create",
            fmt::format("--stdin-file={}", stdin_file_name),
            fmt::format("--override-source={}", database_snapshot_source(profile_id)),
            kopia_tag_arg(TAG_BACKUP_KIND, "database"),
            kopia_tag_arg(TAG_DATABASE_PROFILE, profile_id),
            kopia_tag_arg(TAG_PROFILE, profile_id),
            kopia_tag_arg(TAG_TRIGGER, trigger),
            kopia_tag_arg(TAG_RUN, run_id),
            fmt::format("--description=Hoardline database backup: {}", profile_name),
            "--json",
            "--no-progress",
            KOPIA_NO_AUTO_MAINTENANCE,
            "-"};
}

} // namespace hoardline
