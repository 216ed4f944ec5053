#pragma once

#include "common/error.hpp"
#include "common/json_parser.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What the service tells about the account and its storage. Neither record is stored on this machine.
namespace hoardline {

// The account reply. The back end interprets none of it; it only normalises the keys for the page.
struct AccountResponse {
    std::string email;
    std::optional<std::string> bucket;
    std::optional<GenericJson> usage;
    std::optional<GenericJson> ingress;
    std::optional<GenericJson> egress;
    std::optional<GenericJson> service_id; // read from `service_id` or `serviceId`

    friend bool operator==(const AccountResponse&, const AccountResponse&) = default;
};

// The reply after the service enforced the account's retention; only the two maintenance flags drive anything.
struct RetentionResult {
    std::uint64_t pruned_count = 0;
    std::uint64_t usage = 0;
    std::string pressure_level;
    bool maintenance_recommended = false;
    bool maintenance_urgent = false;

    friend bool operator==(const RetentionResult&, const RetentionResult&) = default;
};

Result<AccountResponse> account_response_from_json(const JsonValue& value);
Result<AccountResponse> deserialize_account_response(std::string_view body);
// All six keys, none as null, in ascending byte order of keys at every level.
GenericJson serialize_account_response(const AccountResponse& account);

Result<RetentionResult> retention_result_from_json(const JsonValue& value);
Result<RetentionResult> deserialize_retention_result(std::string_view body);

} // namespace hoardline
