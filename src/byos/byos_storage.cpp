#include "byos/byos_storage.hpp"

#include "common/error_phrases.hpp"
#include "common/text.hpp"
#include "kopia/kopia_errors.hpp"
#include "kopia/repository_args.hpp"
#include "platform/unique_fd.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace hoardline {
namespace {

// The text of each kind the phrase table finds in a storage failure; there the key words come first, so that a
// wrong key is never reported as refused access, and Kopia's passing on of the S3 service's message rather than
// its code is why both are listed.
struct StorageKind {
    ErrorKind kind;
    std::string_view text;
};
constexpr std::array<StorageKind, 3> STORAGE_KINDS{{
    {ErrorKind::RepositoryKeyMismatch, BYOS_KEY_MISMATCH},
    {ErrorKind::StorageCredentialsInvalid, BYOS_CREDENTIALS_INVALID},
    {ErrorKind::StorageDestinationMissing, BYOS_BUCKET_NOT_FOUND},
}};

bool is_hex(std::string_view text) {
    for (char c : text) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) {
            return false;
        }
    }
    return true;
}

// The standard UUID text forms: 32 hex digits, 8-4-4-4-12 hyphenated, braced, or with "urn:uuid:".
bool is_uuid_text(std::string_view text) {
    if (text.size() == 32) {
        return is_hex(text);
    }
    if (text.starts_with("urn:uuid:")) {
        text.remove_prefix(9);
    } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, 36);
    }
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t dash : {8U, 13U, 18U, 23U}) {
        if (text[dash] != '-') {
            return false;
        }
    }
    return is_hex(text.substr(0, 8)) && is_hex(text.substr(9, 4)) && is_hex(text.substr(14, 4)) &&
           is_hex(text.substr(19, 4)) && is_hex(text.substr(24, 12));
}

// A marker is a line of text; anything larger than this is not one and is not read whole.
constexpr std::size_t MARKER_READ_MAX = 4096;

// Reads through the system calls so that a folder or an unreadable file in the marker's place is an error.
std::optional<std::string> read_small_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return std::nullopt;
    }
    std::string content;
    std::array<char, 512> buffer{};
    while (content.size() <= MARKER_READ_MAX) {
        ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            return content;
        }
        content.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return content;
}

bool is_file_entry(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

} // namespace

std::optional<Error> classify_storage_error(const KopiaOutput& output, std::string_view stage) {
    if (output.exit_code == 0) {
        return std::nullopt;
    }
    const ErrorKind kind = storage_error_kind_of_text(to_valid_utf8(output.stderr_bytes));
    for (const StorageKind& entry : STORAGE_KINDS) {
        if (entry.kind == kind) {
            return Error(kind, std::string(entry.text));
        }
    }
    // The storage answered, but with something else: what Kopia said is the only useful reason.
    const std::string said = to_valid_utf8(output.stderr_bytes);
    if (trim_unicode(said).empty()) {
        return Error::format("BYOS_{}_FAILED: Check the destination and credentials, then retry", stage);
    }
    std::string label = ascii_lowercase(stage);
    std::ranges::replace(label, '_', ' ');
    return Error::format("BYOS_{}_FAILED: {}", stage, kopia_error(label, said).message());
}

Result<std::optional<std::string>> read_vault_marker(const std::filesystem::path& folder) {
    auto path = folder / VAULT_MARKER_FILE_NAME;
    std::error_code ec;
    if (std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found) {
        return std::optional<std::string>();
    }
    auto content = read_small_file(path);
    if (!content || !is_valid_utf8(*content)) {
        return fail("Could not read the drive's Hoardline vault marker");
    }
    std::string marker(trim_unicode(*content));
    if (!is_uuid_text(marker)) {
        return fail("This folder has an invalid Hoardline vault marker");
    }
    return std::optional<std::string>(std::move(marker));
}

bool folder_has_kopia_repository(const std::filesystem::path& folder) {
    return is_file_entry(folder / "kopia.repository.f") || is_file_entry(folder / "kopia.repository");
}

Status check_external_vault_drive(const RepoSession& session, bool allow_unmarked_drive) {
    if (!session.local_path) {
        return {};
    }
    std::filesystem::path folder(*session.local_path);
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        return fail(ErrorKind::ExternalDriveMissing, std::string(EXTERNAL_DRIVE_MISSING));
    }
    auto marker = read_vault_marker(folder);
    if (!marker) {
        return fail(std::move(marker.error()));
    }
    if (!*marker) {
        return allow_unmarked_drive ? Status{}
                                    : fail(ErrorKind::ExternalDriveChanged, std::string(EXTERNAL_DRIVE_CHANGED));
    }
    if (**marker != session.bucket) {
        return fail(ErrorKind::ExternalDriveChanged, std::string(EXTERNAL_DRIVE_CHANGED));
    }
    if (!folder_has_kopia_repository(folder)) {
        return fail(ErrorKind::ExternalRepositoryMissing, std::string(EXTERNAL_REPOSITORY_MISSING));
    }
    return {};
}

std::vector<std::string> repository_storage_args(const RepoSession& session) {
    if (session.local_path) {
        return {"filesystem", "--path=" + *session.local_path};
    }
    return s3_repository_args(session);
}

} // namespace hoardline
