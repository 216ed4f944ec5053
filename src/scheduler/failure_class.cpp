/*
 * Turns a failed run into a stored code and a retry decision, and works out how long a retry
 * waits. An error is looked up by its kind in a fixed table first; if the kind is not there, its
 * message goes to the text overload, which asks failure_code_of_text. A code found either way
 * means no retry, so only the fallback code is retryable. The delay is computed separately and
 * keeps no state.
 */
#include "scheduler/failure_class.hpp"

#include "common/error_phrases.hpp"
#include "common/siphash.hpp"

#include <array>
#include <string_view>
#include <utility>
#include <vector>

namespace hoardline {
namespace {

// Indexed by attempt minus one; the size is also the highest attempt that gets a delay, so it goes
// together with AUTOMATIC_RETRIES.
constexpr std::array<std::uint64_t, 3> BASE_DELAYS{300, 1800, 7200};

struct KindCode {
    ErrorKind kind;
    std::string_view code;
};

// The stored code of each kind that has one; the codes are in the store and on the page, so they never change.
// A kind left out is judged by its message, as a failure of no kind is.
constexpr std::array KIND_CODES{
    KindCode{ErrorKind::SourceMissing, "source_missing"},
    KindCode{ErrorKind::DatabaseAuthenticationFailed, "database_authentication_failed"},
    KindCode{ErrorKind::DatabaseToolOutputLimit, "database_tool_output_limit"},
    KindCode{ErrorKind::DatabaseToolMissing, "database_tool_missing"},
    KindCode{ErrorKind::DatabaseGrantsUnsupported, "database_grants_unsupported"},
    KindCode{ErrorKind::RepositoryKeyMismatch, "repository_key_mismatch"},
    KindCode{ErrorKind::StorageCredentialsInvalid, "storage_credentials_invalid"},
    KindCode{ErrorKind::StorageDestinationMissing, "storage_destination_missing"},
    KindCode{ErrorKind::ExternalDriveMissing, "external_drive_missing"},
    KindCode{ErrorKind::ExternalDriveChanged, "external_vault_mismatch"},
    KindCode{ErrorKind::ExternalRepositoryMissing, "external_vault_mismatch"},
    KindCode{ErrorKind::InsufficientStorage, "storage_limit_reached"},
    KindCode{ErrorKind::AuthenticationRequired, "authentication_required"},
};

} // namespace

FailureClass classify_failure(std::string_view text) {
    if (auto code = failure_code_of_text(text)) {
        return {std::move(*code), false};
    }
    return {std::string(TEMPORARY_FAILURE), true};
}

FailureClass classify_failure(const Error& error) {
    for (const KindCode& each : KIND_CODES) {
        if (each.kind == error.kind()) {
            return {std::string(each.code), false};
        }
    }
    return classify_failure(error.message());
}

std::optional<std::uint64_t> schedule_retry_delay(std::string_view profile_id, std::uint32_t attempt) {
    if (attempt < 1 || attempt > BASE_DELAYS.size()) {
        return std::nullopt;
    }
    const std::uint64_t base = BASE_DELAYS[attempt - 1];
    std::vector<std::uint8_t> bytes(profile_id.begin(), profile_id.end());
    // The byte 0xff does not occur in valid UTF-8, so it marks where the id ends and the attempt
    // begins.
    bytes.push_back(0xff);
    for (int i = 0; i < 4; ++i) {
        // Low byte first whatever the machine's own byte order, so the hashed bytes are the same
        // everywhere.
        bytes.push_back(static_cast<std::uint8_t>(attempt >> (8 * i)));
    }
    // For attempt 1 this is 300 - 30 + hash % 61, so 270 to 330 s; the + 1 makes the upper end
    // reachable. Attempt 3 gives 6480 to 7920 s.
    return base - base / 10 + siphash13(bytes) % (base / 5 + 1);
}

} // namespace hoardline
