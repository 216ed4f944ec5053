#include "scheduler/failure_class.hpp"

#include "common/siphash.hpp"
#include "common/text.hpp"

#include <array>
#include <utility>
#include <vector>

namespace hoardline {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 20> RULES{{
    {"source path does not exist", "source_missing"},
    {"source folder is missing", "source_missing"},
    {"database_authentication_failed", "database_authentication_failed"},
    {"database_tool_output_limit", "database_tool_output_limit"},
    {"database_tool_not_found", "database_tool_missing"},
    {"database_grants_unsupported", "database_grants_unsupported"},
    {"repository_key_mismatch", "repository_key_mismatch"},
    {"message authentication failed", "repository_key_mismatch"},
    {"unable to decrypt content", "repository_key_mismatch"},
    {"byos_credentials_invalid", "storage_credentials_invalid"},
    {"byos_bucket_not_found", "storage_destination_missing"},
    {"external_drive_missing", "external_drive_missing"},
    {"external_drive_changed", "external_vault_mismatch"},
    {"external_repository_missing", "external_vault_mismatch"},
    {"storage limit", "storage_limit_reached"},
    {"storage quota", "storage_limit_reached"},
    {"insufficient storage", "storage_limit_reached"},
    {"unauthorized", "authentication_required"},
    {"authentication required", "authentication_required"},
    {"status 401", "authentication_required"},
}};

constexpr std::array<std::uint64_t, 3> BASE_DELAYS{300, 1800, 7200};

} // namespace

FailureClass classify_failure(std::string_view text) {
    const std::string lower = ascii_lowercase(text);
    for (const auto& [needle, code] : RULES) {
        if (lower.find(needle) != std::string::npos) {
            return {std::string(code), false};
        }
    }
    return {std::string(TEMPORARY_FAILURE), true};
}

std::optional<std::uint64_t> schedule_retry_delay(std::string_view profile_id, std::uint32_t attempt) {
    if (attempt < 1 || attempt > BASE_DELAYS.size()) {
        return std::nullopt;
    }
    const std::uint64_t base = BASE_DELAYS[attempt - 1];
    std::vector<std::uint8_t> bytes(profile_id.begin(), profile_id.end());
    bytes.push_back(0xff);
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(attempt >> (8 * i)));
    }
    return base - base / 10 + siphash13(bytes) % (base / 5 + 1);
}

} // namespace hoardline
