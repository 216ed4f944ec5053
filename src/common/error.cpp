#include "common/error.hpp"

#include <array>
#include <utility>

namespace hoardline {
namespace {

constexpr std::array<std::pair<ErrorKind, std::string_view>, 16> KIND_NAMES{{
    {ErrorKind::None, "none"},
    {ErrorKind::BackupCancelled, "backup_cancelled"},
    {ErrorKind::RestoreCancelled, "restore_cancelled"},
    {ErrorKind::RepositoryKeyMismatch, "repository_key_mismatch"},
    {ErrorKind::MaintenanceOwnerMismatch, "maintenance_owner_mismatch"},
    {ErrorKind::RepositoryMissing, "repository_missing"},
    {ErrorKind::StorageCredentialsInvalid, "storage_credentials_invalid"},
    {ErrorKind::StorageDestinationMissing, "storage_destination_missing"},
    {ErrorKind::InvalidDeviceCredential, "invalid_device_credential"},
    {ErrorKind::DatabaseAuthenticationFailed, "database_authentication_failed"},
    {ErrorKind::DatabaseUnreachable, "database_unreachable"},
    {ErrorKind::SourceQuotaExceeded, "source_quota_exceeded"},
    {ErrorKind::InsufficientStorage, "insufficient_storage"},
    {ErrorKind::PipeWorkerStopped, "pipe_worker_stopped"},
    {ErrorKind::SnapshotMissing, "snapshot_missing"},
    {ErrorKind::UpdateBusy, "update_busy"},
}};

} // namespace

std::string_view error_kind_name(ErrorKind kind) noexcept {
    for (const auto& [each, name] : KIND_NAMES) {
        if (each == kind) {
            return name;
        }
    }
    return "none";
}

ErrorKind error_kind_from_name(std::string_view name) noexcept {
    for (const auto& [kind, each] : KIND_NAMES) {
        if (each == name) {
            return kind;
        }
    }
    return ErrorKind::None;
}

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
        if (!out.empty()) {
            out += ": ";
        }
        out += e->message();
    }
    return out;
}

} // namespace hoardline
