#include "scheduler/failure_class.hpp"

#include "common/text.hpp"

#include <array>
#include <bit>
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

struct SipState {
    std::uint64_t v0 = 0x736f6d6570736575ULL;
    std::uint64_t v1 = 0x646f72616e646f6dULL;
    std::uint64_t v2 = 0x6c7967656e657261ULL;
    std::uint64_t v3 = 0x7465646279746573ULL;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    void compress(std::uint64_t block) {
        v3 ^= block;
        round();
        v0 ^= block;
    }
};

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

std::uint64_t siphash13(std::span<const std::uint8_t> bytes) {
    SipState state;
    const std::size_t whole = bytes.size() / 8 * 8;
    for (std::size_t at = 0; at < whole; at += 8) {
        std::uint64_t block = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            block |= std::uint64_t{bytes[at + i]} << (8 * i);
        }
        state.compress(block);
    }
    std::uint64_t last = std::uint64_t{bytes.size() & 0xff} << 56;
    for (std::size_t i = whole; i < bytes.size(); ++i) {
        last |= std::uint64_t{bytes[i]} << (8 * (i - whole));
    }
    state.compress(last);
    state.v2 ^= 0xff;
    for (int i = 0; i < 3; ++i) {
        state.round();
    }
    return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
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
