/*
 * Swaps a file's contents by building the new file beside the old one and renaming it over the
 * target. The temporary file lives in the target's own folder because a rename is atomic only
 * within one filesystem. Bytes, permissions and flush must all be done before the rename, since
 * from then on the new file is the one that gets run.
 */
#include "updates/program_replace.hpp"

#include "platform/unique_fd.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace hoardline {
namespace {

// Reads errno, so it must be called right after the call that failed.
Error replace_failure(std::string_view what, const std::filesystem::path& path) {
    return Error::format("{} {}: {}", what, path.string(), std::strerror(errno));
}

Status write_program_bytes(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            // An interrupted write has written nothing, so it is tried again. A short write is
            // normal too: the loop drops the written part and goes on with the rest.
            if (errno == EINTR) {
                continue;
            }
            return fail(std::strerror(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

} // namespace

Status replace_program_file(const std::filesystem::path& target, std::string_view bytes) {
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    struct stat current {};
    // Used when there is no target yet. Otherwise the mask keeps the old file's permission bits
    // with its set-id and sticky bits, and drops the file type.
    mode_t mode = 0755;
    if (::stat(target.c_str(), &current) == 0) {
        mode = current.st_mode & 07777;
    } else if (errno != ENOENT) {
        return fail(replace_failure("Cannot read", target));
    }

    std::string temp = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
    // mkstemp fills in the X's inside `temp` itself, so the path can only be taken from it
    // afterwards.
    const int raw = ::mkstemp(temp.data());
    if (raw < 0) {
        return fail(replace_failure("Cannot write the new program in", folder));
    }
    UniqueFd file(raw);
    const std::filesystem::path temp_path(temp);
    // The error is built as the argument, before unlink runs, so it still reports the errno of the
    // step that failed.
    auto discard = [&](Error error) {
        ::unlink(temp_path.c_str());
        return fail(std::move(error));
    };
    if (auto written = write_program_bytes(file.get(), bytes); !written) {
        return discard(
            Error::format("Cannot write the new program {}: {}", temp_path.string(), written.error().message()));
    }
    // mkstemp creates the file readable and writable by its owner only, so without this the new
    // program could not be run.
    if (::fchmod(file.get(), mode) != 0) {
        return discard(replace_failure("Cannot make executable", temp_path));
    }
    if (::fsync(file.get()) != 0) {
        return discard(replace_failure("Cannot flush", temp_path));
    }
    // Closed before the rename, as Linux refuses to run a program file that is still open for
    // writing.
    file.reset();
    if (::rename(temp_path.c_str(), target.c_str()) != 0) {
        return discard(replace_failure("Cannot replace", target));
    }
    // The rename is only durable once the folder's entry is on disk too.
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir || ::fsync(dir.get()) != 0) {
        return fail(replace_failure("Cannot flush the folder", folder));
    }
    return {};
}

} // namespace hoardline
