#pragma once

#include <optional>
#include <string>

namespace hoardline {

// What a Kopia run needs of a repository session: where the repository lives and the keys that open it.
// The keys are secrets: they go only into the child's environment, never into a log or a message.
struct RepoTarget {
    std::string bucket; // for a drive vault, the vault's marker identifier
    std::string prefix;
    std::string endpoint; // as stored, scheme included
    std::string region;
    std::string access_key_id;
    std::string secret_access_key;
    // The folder of a drive vault; absent for bucket storage.
    std::optional<std::string> local_path;
};

} // namespace hoardline
