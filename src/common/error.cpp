/*
 * Gives each ErrorKind its text name, finds the kind for a name, and walks an Error's chain of
 * causes. The switch in error_kind_name is the one list of names: error_kind_from_name searches it
 * by calling it with rising numbers, so the two directions cannot disagree. The three Error
 * methods start at the error itself and follow cause() until it is null.
 */
#include "common/error.hpp"

namespace hoardline {

// No default: a kind added without its name fails the build (-Werror=switch). A value outside the enum has
// the empty name, which is no kind's.
std::string_view error_kind_name(ErrorKind kind) noexcept {
    switch (kind) {
    case ErrorKind::None:
        return "none";
    case ErrorKind::BackupCancelled:
        return "backup_cancelled";
    case ErrorKind::RestoreCancelled:
        return "restore_cancelled";
    case ErrorKind::RepositoryKeyMismatch:
        return "repository_key_mismatch";
    case ErrorKind::MaintenanceOwnerMismatch:
        return "maintenance_owner_mismatch";
    case ErrorKind::RepositoryMissing:
        return "repository_missing";
    case ErrorKind::StorageCredentialsInvalid:
        return "storage_credentials_invalid";
    case ErrorKind::StorageDestinationMissing:
        return "storage_destination_missing";
    case ErrorKind::InvalidDeviceCredential:
        return "invalid_device_credential";
    case ErrorKind::DatabaseAuthenticationFailed:
        return "database_authentication_failed";
    case ErrorKind::DatabaseUnreachable:
        return "database_unreachable";
    case ErrorKind::SourceQuotaExceeded:
        return "source_quota_exceeded";
    case ErrorKind::InsufficientStorage:
        return "insufficient_storage";
    case ErrorKind::PipeWorkerStopped:
        return "pipe_worker_stopped";
    case ErrorKind::SnapshotMissing:
        return "snapshot_missing";
    case ErrorKind::UpdateBusy:
        return "update_busy";
    case ErrorKind::AuthenticationRequired:
        return "authentication_required";
    case ErrorKind::SourceMissing:
        return "source_missing";
    case ErrorKind::DatabaseToolMissing:
        return "database_tool_missing";
    case ErrorKind::DatabaseToolOutputLimit:
        return "database_tool_output_limit";
    case ErrorKind::DatabaseGrantsUnsupported:
        return "database_grants_unsupported";
    case ErrorKind::ExternalDriveMissing:
        return "external_drive_missing";
    case ErrorKind::ExternalDriveChanged:
        return "external_drive_changed";
    case ErrorKind::ExternalRepositoryMissing:
        return "external_repository_missing";
    }
    return {};
}

ErrorKind error_kind_from_name(std::string_view name) noexcept {
    // The kinds are numbered from None on without gaps, so the names end at the first value without one.
    for (int each = 0;; ++each) {
        // The enum's underlying type is int, so casting a number past the last kind is well
        // defined. An unknown name is compared with kinds 0 to 23 and the loop ends at 24.
        const auto kind = static_cast<ErrorKind>(each);
        const std::string_view known = error_kind_name(kind);
        // Tested before the comparison, so an empty `name` gives None instead of matching the
        // value past the end. The name "none" gives None as well, so a caller cannot tell it from
        // an unknown one.
        if (known.empty()) {
            return ErrorKind::None;
        }
        if (known == name) {
            return kind;
        }
    }
}

// A quota error wrapped by context() has kind() None, yet caused_by(SourceQuotaExceeded) is true.
// Asking for None is true as soon as one layer has no kind.
bool Error::caused_by(ErrorKind kind) const noexcept {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
        if (e->kind() == kind) {
            return true;
        }
    }
    return false;
}

// Holds at least this error's own message, even when that is empty.
std::vector<std::string> Error::chain() const {
    std::vector<std::string> out;
    for (const Error* e = this; e != nullptr; e = e->cause()) {
        out.push_back(e->message());
    }
    return out;
}

std::string Error::full_text() const {
    std::string out;
    for (const Error* e = this; e != nullptr; e = e->cause()) {
        // Looks at the text so far, not at the position: an empty outermost message leaves no
        // leading separator, while an empty one further in still gets its own.
        if (!out.empty()) {
            out += ": ";
        }
        out += e->message();
    }
    return out;
}

} // namespace hoardline
