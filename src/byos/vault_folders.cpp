/*
 * Checks the folders that drive vaults live in and marks them as vaults. A chosen path is first
 * resolved to its canonical form, which is what gets stored. The marker is then written through a
 * temporary file in the same folder, flushed and moved into place without replacing one already
 * there. A separate check compares a backup source with the vault folder, by path components and
 * in both directions, so that a backup cannot include its own storage.
 */
#include "byos/vault_folders.hpp"

#include "byos/byos_storage.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"
#include "platform/mounts.hpp"
#include "platform/unique_fd.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace hoardline {
namespace {

constexpr std::string_view SOURCE_IN_VAULT =
    "Choose a backup folder outside this vault's storage folder so it cannot back itself up";
constexpr std::string_view MARK_FAILED =
    "Could not mark this folder as the Hoardline vault; check its permissions or whether another vault uses it";

// A write may take fewer bytes than offered, so the loop drops what was written and goes on: of 37
// bytes with 20 taken, 17 remain. An interrupted write is tried again.
Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return fail(std::error_code(errno, std::generic_category()).message());
        }
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return {};
}

// Moves the finished temporary file to the marker's name unless a marker is there by then.
bool place_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    // Just these two errors mean that the flag is unsupported. Any other, such as an existing
    // name, is a real refusal and must not reach the fallback.
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // File systems without the flag: a hard link fails just as well on an existing name.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return false;
    }
    ::unlink(from.c_str());
    return true;
}

Status write_marker_file(const std::filesystem::path& folder, const std::string& marker) {
    auto suffix = new_uuid_v4();
    if (!suffix) {
        return fail(std::move(suffix.error()).context(std::string(MARK_FAILED)));
    }
    // Kept in the marker's own folder because a rename cannot cross file systems. The random part
    // and O_EXCL keep two writers from sharing one temporary file.
    const auto temporary = folder / (std::string(VAULT_MARKER_FILE_NAME) + "." + suffix->substr(0, 8) + ".tmp");
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd) {
        return fail(std::string(MARK_FAILED));
    }
    // Usable only once the open above has succeeded; before that, the name could belong to a file
    // this call did not create.
    auto give_up = [&](std::string_view text) {
        ::unlink(temporary.c_str());
        return fail(std::string(text));
    };
    if (Status written = write_all(fd.get(), marker + "\n"); !written) {
        return give_up("Could not write this folder's Hoardline vault marker");
    }
    // Flushed before the move, so that after a power loss the marker's name does not lead to
    // missing content.
    if (::fsync(fd.get()) != 0) {
        return give_up("Could not save this folder's Hoardline vault marker");
    }
    fd.reset();
    if (!place_without_replacing(temporary, folder / VAULT_MARKER_FILE_NAME)) {
        return give_up(MARK_FAILED);
    }
    // The rename itself is durable only once the folder is flushed.
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The marker already has its final name here, so there is no temporary file left to give up.
    if (!dir || ::fsync(dir.get()) != 0) {
        return fail("Could not save this folder's Hoardline vault marker");
    }
    return {};
}

// Needs an existing path: a missing one, or one that can't be resolved, gives nullopt.
std::optional<std::filesystem::path> canonical_of(std::string_view path) {
    std::error_code error;
    auto resolved = std::filesystem::canonical(std::filesystem::path(path), error);
    if (error) {
        return std::nullopt;
    }
    return resolved;
}

} // namespace

Result<std::string> normalize_vault_folder(std::string_view folder) {
    std::string_view trimmed = trim_unicode(folder);
    // A relative path is refused before resolving, which would otherwise start from the process's
    // working directory. With no links involved, " /media/usb/x/../Vault " becomes
    // "/media/usb/Vault" if both folders exist.
    if (trimmed.empty() || trimmed.front() != '/') {
        return fail("Choose an existing folder on a local drive");
    }
    auto resolved = canonical_of(trimmed);
    if (!resolved) {
        return fail("Drive or folder not found. Connect it and try again");
    }
    std::error_code error;
    if (!std::filesystem::is_directory(*resolved, error) || is_drive_root(*resolved)) {
        return fail("Choose a dedicated folder inside the drive, not the drive root");
    }
    if (is_network_location(*resolved)) {
        return fail("Choose a local drive folder. Network locations need a separate connector");
    }
    return to_valid_utf8(resolved->string());
}

Status ensure_vault_marker(const RepoSession& session) {
    if (!session.local_path) {
        return fail("Local vault path is missing");
    }
    const std::filesystem::path folder(*session.local_path);
    auto marker = read_vault_marker(folder);
    if (!marker) {
        return fail(std::move(marker.error()));
    }
    // An existing marker is left untouched whatever it says; the drive check at the end decides
    // for both cases.
    if (!*marker) {
        if (Status written = write_marker_file(folder, session.bucket); !written) {
            return written;
        }
    }
    return check_external_vault_drive(session, false);
}

// Comparing components keeps "/mnt/Vault2" out of "/mnt/Vault", which a plain text prefix would
// let in, while "/mnt/Vault/a" counts as inside.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
    auto inner = path.begin();
    for (auto outer = folder.begin(); outer != folder.end(); ++outer, ++inner) {
        if (outer->empty() && std::next(outer) == folder.end()) {
            break; // a trailing separator
        }
        if (inner == path.end() || *inner != *outer) {
            return false;
        }
    }
    return true;
}

Status ensure_source_outside_vault(std::string_view source_path, const RepoSession& session) {
    // A session without a local path has no folder that could overlap the source.
    if (!session.local_path) {
        return {};
    }
    // Both sides are resolved first, so a link leading into the vault is compared by where it
    // really points.
    auto source = canonical_of(source_path);
    if (!source) {
        return fail("Backup folder is no longer available");
    }
    auto vault = canonical_of(*session.local_path);
    if (!vault) {
        return fail("External vault drive is no longer available");
    }
    if (path_within(*source, *vault) || path_within(*vault, *source)) {
        return fail(std::string(SOURCE_IN_VAULT));
    }
    return {};
}

} // namespace hoardline
