#pragma once

#include "common/error.hpp"
#include "platform/unique_fd.hpp"

#include <chrono>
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

// How long a later launch may take to hand its command line over, from its connection to its last byte.
inline constexpr std::chrono::milliseconds HAND_OVER_DEADLINE = std::chrono::seconds(5);

// One later launch's connection, read without blocking as its bytes arrive: the window's loop calls
// read_available whenever fd() is readable, and drops the peer at deadline().
class PendingHandOver {
public:
    PendingHandOver(int fd, std::chrono::steady_clock::time_point deadline) : fd_(fd), deadline_(deadline) {}
    PendingHandOver(PendingHandOver&& other) noexcept = default;
    PendingHandOver& operator=(PendingHandOver&&) = delete;
    PendingHandOver(const PendingHandOver&) = delete;
    PendingHandOver& operator=(const PendingHandOver&) = delete;
    ~PendingHandOver() = default;

    int fd() const noexcept { return fd_.get(); }
    std::chrono::steady_clock::time_point deadline() const noexcept { return deadline_; }

    // Takes what has arrived, never waiting: none while the message is incomplete; the hand-over once the peer
    // has ended it (then acknowledged); an error when it is unreadable, too large or past the deadline.
    Result<std::optional<HandOver>> read_available();

private:
    UniqueFd fd_;
    std::chrono::steady_clock::time_point deadline_;
    std::string data_;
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

    bool is_primary() const noexcept { return listen_fd_.valid(); }
    // Non-blocking listening socket of the running instance (-1 otherwise), for the event loop to watch.
    int listen_fd() const noexcept { return listen_fd_.get(); }
    const std::filesystem::path& folder() const noexcept { return folder_; }

    // Accepts one waiting later launch without reading from it: none when nobody is waiting; an error when
    // the peer is another user (that peer is dropped). Its deadline is HAND_OVER_DEADLINE from now.
    Result<std::optional<PendingHandOver>> accept_peer();

    // Accepts one waiting peer and reads it to its end or its deadline, blocking: for tests and tools that
    // have no event loop, never for the window's thread.
    Result<std::optional<HandOver>> accept_hand_over();

private:
    SingleInstance() = default;
    void release() noexcept;

    std::filesystem::path folder_;
    UniqueFd lock_fd_;
    UniqueFd listen_fd_;
};

} // namespace hoardline
