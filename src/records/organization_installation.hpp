#pragma once

#include "common/error.hpp"
#include "common/json_parser.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Organization installations offered to the account, the one this machine is connected to (kept as the
// keyring secret), and the heartbeat that reports finished backups to the service.
namespace hoardline {

struct OrganizationAvailableInstallation {
    std::string id;
    std::string organization_name;
    std::string customer_name;
    std::string server_label;
    std::string platform;
    std::uint64_t quota_bytes = 0;
    bool service_ready = false;

    friend bool operator==(const OrganizationAvailableInstallation&,
                           const OrganizationAvailableInstallation&) = default;
};

struct OrganizationAvailableInstallationsResponse {
    std::vector<OrganizationAvailableInstallation> installations; // in the service's order

    friend bool operator==(const OrganizationAvailableInstallationsResponse&,
                           const OrganizationAvailableInstallationsResponse&) = default;
};

// The outcome of one finished backup job, waiting to reach the service.
struct OrganizationBackupHeartbeat {
    std::string event_id;
    std::string status; // "succeeded" or "failed"
    std::string occurred_at;
    std::optional<std::string> error_code;
    std::optional<std::string> error_reason;

    friend bool operator==(const OrganizationBackupHeartbeat&, const OrganizationBackupHeartbeat&) = default;
};

// This machine's connection to an installation. `device_credential` is the heartbeat's bearer secret: the
// record has no printing helper.
struct StoredOrganizationInstallation {
    std::string account_email;
    std::string installation_id;
    std::string server_label;
    std::string connected_at;
    std::string device_credential;
    std::optional<std::string> workspace_id; // "service:" and the workspace's service identifier
    std::optional<OrganizationBackupHeartbeat> pending_backup;

    friend bool operator==(const StoredOrganizationInstallation&, const StoredOrganizationInstallation&) = default;
};

struct OrganizationHeartbeatHealth {
    std::optional<std::string> workspace_id;

    friend bool operator==(const OrganizationHeartbeatHealth&, const OrganizationHeartbeatHealth&) = default;
};

struct OrganizationHeartbeatResponse {
    OrganizationHeartbeatHealth health;

    friend bool operator==(const OrganizationHeartbeatResponse&, const OrganizationHeartbeatResponse&) = default;
};

Result<OrganizationAvailableInstallationsResponse> available_installations_response_from_json(const JsonValue& value);
Result<OrganizationAvailableInstallationsResponse> deserialize_available_installations_response(std::string_view body);

Result<StoredOrganizationInstallation> stored_organization_installation_from_json(const JsonValue& value);
Result<StoredOrganizationInstallation> deserialize_stored_organization_installation(std::string_view text);
// `workspaceId` and `pendingBackup` always written, null when none.
std::string serialize_stored_organization_installation(const StoredOrganizationInstallation& installation);

Result<OrganizationHeartbeatResponse> heartbeat_response_from_json(const JsonValue& value);
Result<OrganizationHeartbeatResponse> deserialize_heartbeat_response(std::string_view body);

// `errorCode` and `errorReason` only when present, never as null.
JsonValue serialize_backup_health_event(const OrganizationBackupHeartbeat& event);
// The heartbeat request body {"backup": event or null}, keys sorted at every level.
GenericJson heartbeat_request_body(const std::optional<OrganizationBackupHeartbeat>& pending);

} // namespace hoardline
