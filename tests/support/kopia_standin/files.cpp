/*
 * Wraps the POSIX calls on descriptors and files so that a failure comes back as an Outcome
 * carrying the system's reason. Reading a file loops over read_some until it reports zero bytes,
 * and JSON parsing builds on that text. An atomic write creates a temporary file, fills it through
 * write_all and renames it over the target.
 */
#include "support/kopia_standin/files.hpp"

#include "support/kopia_standin/crypto.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>
#include <vector>

namespace hoardline::kopia_standin {

// A negative descriptor means nothing is owned, so an empty or released owner can be reset or
// destroyed without a close.
void UniqueFd::reset(int fd) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

std::string errno_text(int error) {
    return std::strerror(error);
}

Failure path_failure(std::string_view what, const fs::path& path, int error) {
    return Failure{fmt::format("{} {}: {}", what, path.string(), errno_text(error))};
}

// One write may take fewer bytes than asked: if 60 of 100 are accepted, the next turn offers the
// remaining 40. A size of zero succeeds without touching fd.
Outcome<void> write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Callers read errno to tell a full disk apart; formatting the text must not lose it.
            const int error = errno;
            Outcome<void> failed = failure(fmt::format("write failed: {}", errno_text(error)));
            errno = error;
            return failed;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

Outcome<std::size_t> read_some(int fd, char* data, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(fd, data, size);
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            return failure(fmt::format("read failed: {}", errno_text(errno)));
        }
    }
}

Outcome<void> make_dirs(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        return failure(fmt::format("unable to create directory {}: {}", dir.string(), ec.message()));
    }
    return {};
}

Outcome<std::string> read_small_file(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return std::unexpected(path_failure("unable to open", path, errno));
    }
    std::string content;
    std::vector<char> buffer(std::size_t{64} * 1024);
    for (;;) {
        auto n = read_some(fd.get(), buffer.data(), buffer.size());
        if (!n) {
            return std::unexpected(n.error());
        }
        if (*n == 0) {
            return content;
        }
        content.append(buffer.data(), *n);
    }
}

Outcome<nlohmann::ordered_json> read_json_file(const fs::path& path) {
    auto text = read_small_file(path);
    if (!text) {
        return std::unexpected(text.error());
    }
    // With exceptions turned off, malformed text gives a discarded value, which becomes a failure
    // naming the file.
    auto value = nlohmann::ordered_json::parse(*text, nullptr, false);
    if (value.is_discarded()) {
        return failure(fmt::format("invalid JSON in {}", path.string()));
    }
    return value;
}

Outcome<UniqueFd> create_temp_file(const fs::path& dir, fs::path& temp_path, mode_t mode) {
    temp_path = dir / (".tmp-" + random_hex(8));
    // O_EXCL makes a name that already exists an error, so another writer's temporary file is not
    // opened and overwritten.
    UniqueFd fd(::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd) {
        return std::unexpected(path_failure("unable to create", temp_path, errno));
    }
    return fd;
}

Outcome<void> write_file_atomic(const fs::path& path, std::string_view content, mode_t mode) {
    fs::path temp;
    // A bare file name has an empty parent path, hence ".". The temporary file shares the target's
    // directory because rename does not work across file systems.
    auto fd = create_temp_file(path.parent_path().empty() ? fs::path(".") : path.parent_path(), temp, mode);
    if (!fd) {
        return std::unexpected(fd.error());
    }
    auto written = write_all(fd->get(), content.data(), content.size());
    fd->reset();
    if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        return written ? std::unexpected(path_failure("unable to write", path, error)) : written;
    }
    return {};
}

} // namespace hoardline::kopia_standin
