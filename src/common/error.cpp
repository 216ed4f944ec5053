#include "common/error.hpp"

#include <array>
#include <utility>

namespace hoardline {
namespace {

constexpr std::array<std::pair<ErrorKind, std::string_view>, 11> KIND_NAMES{{
    {ErrorKind::none, "none"},
    {ErrorKind::backup_cancelled, "backup_cancelled"},
    {ErrorKind::restore_cancelled, "restore_cancelled"},
    {ErrorKind::repository_key_mismatch, "repository_key_mismatch"},
    {ErrorKind::maintenance_owner_mismatch, "maintenance_owner_mismatch"},
    {ErrorKind::repository_missing, "repository_missing"},
    {ErrorKind::storage_credentials_invalid, "storage_credentials_invalid"},
    {ErrorKind::storage_destination_missing, "storage_destination_missing"},
    {ErrorKind::invalid_device_credential, "invalid_device_credential"},
    {ErrorKind::database_authentication_failed, "database_authentication_failed"},
    {ErrorKind::database_unreachable, "database_unreachable"},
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
    return ErrorKind::none;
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
