#pragma once

#include "common/error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline {

// What a later launch hands to the running program: its command line (program path first) and working folder.
struct HandOver {
    std::vector<std::string> args;
    std::string working_directory;

    friend bool operator==(const HandOver&, const HandOver&) = default;
};

// The private folder of the single-instance socket: $XDG_RUNTIME_DIR/<app id>; without a runtime folder,
// $XDG_CACHE_HOME (or ~/.cache)/<app id>, as GLib falls back.
Result<std::filesystem::path> instance_runtime_dir(std::string_view app_id);

// One running program per user. The first launch holds a lock file and listens on a Unix socket in a
// folder only its user can enter; every later launch connects, hands over its command line, and ends.
class SingleInstance {
public:
    // Becomes the running instance, or hands `mine` to the instance that already runs (is_primary() false).
    // The folder is created with mode 0700; an existing one must belong to this user.
    static Result<SingleInstance> claim(const std::filesystem::path& folder, const HandOver& mine);

    SingleInstance(SingleInstance&& other) noexcept;
    SingleInstance& operator=(SingleInstance&& other) noexcept;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;
    ~SingleInstance();

    bool is_primary() const noexcept { return listen_fd_ >= 0; }
    // Non-blocking listening socket of the running instance (-1 otherwise), for the event loop to watch.
    int listen_fd() const noexcept { return listen_fd_; }
    const std::filesystem::path& folder() const noexcept { return folder_; }

    // Takes one pending hand-over: none when nobody is waiting; an error when the peer is another user or
    // its message cannot be read (that peer is dropped).
    Result<std::optional<HandOver>> accept_hand_over();

private:
    SingleInstance() = default;
    void release() noexcept;

    std::filesystem::path folder_;
    int lock_fd_ = -1;
    int listen_fd_ = -1;
};

} // namespace hoardline
