#pragma once

#include "support/kopia_standin/outcome.hpp"

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace hoardline::kopia_standin {

namespace fs = std::filesystem;

// Owns one file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

std::string errno_text(int error);

// "what: path: reason" for a failed system call on a path.
Failure path_failure(std::string_view what, const fs::path& path, int error);

Outcome<void> write_all(int fd, const char* data, std::size_t size);
// Reads up to size bytes, retrying interrupted reads; 0 means the end of the stream.
Outcome<std::size_t> read_some(int fd, char* data, std::size_t size);

Outcome<void> make_dirs(const fs::path& dir);

// Small files only: configuration, manifests, listings.
Outcome<std::string> read_small_file(const fs::path& path);
Outcome<nlohmann::ordered_json> read_json_file(const fs::path& path);

// Writes next to the target and renames over it, so readers see the old or the new file, never half of one.
Outcome<void> write_file_atomic(const fs::path& path, std::string_view content, mode_t mode = 0644);

// An exclusive new file in dir, for content that is renamed into place once complete.
Outcome<UniqueFd> create_temp_file(const fs::path& dir, fs::path& temp_path, mode_t mode = 0644);

} // namespace hoardline::kopia_standin
