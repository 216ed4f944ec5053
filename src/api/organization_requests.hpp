#pragma once

#include "api/api_client.hpp"
#include "common/error.hpp"
#include "records/organization_enrollment.hpp"
#include "records/organization_installation.hpp"
#include "runtime/cancel_token.hpp"

#include <optional>
#include <string_view>

// The organization installation requests. The account's requests fail with the service's "{code}: {message}"
// (organization_reply_failure); the heartbeat is authorized by the installation's device credential instead.
namespace hoardline {

// POST /organization/installations/inspect {"token"}: what a setup token would connect.
Result<OrganizationEnrollmentPreviewResponse> api_inspect_organization_installation(const ApiClient& client,
                                                                                    std::string_view token);

// GET /organization/installations/available: the installations the service assigns to the account.
Result<OrganizationAvailableInstallationsResponse> api_available_organization_installations(const ApiClient& client);

// POST /organization/installations/redeem {"deviceId", "token"} and /connect {"deviceId", "installationId"}; the
// device identifier is the client's installation identifier.
Result<OrganizationEnrollmentRedeemResponse> api_redeem_organization_installation(const ApiClient& client,
                                                                                  std::string_view token);
Result<OrganizationEnrollmentRedeemResponse> api_connect_organization_installation(const ApiClient& client,
                                                                                   std::string_view installation_id);

// POST /organization/installations/heartbeat {"backup": event or null} with "Bearer {device credential}" and the
// heartbeat's own time-out. Fails with "Failed to report organization installation health" (transport),
// "Organization installation heartbeat failed ({status}): {body}" or "Failed to parse organization installation
// health". `cancel` stops the exchange where it stands (a transport failure then).
Result<OrganizationHeartbeatResponse>
post_organization_heartbeat(const ApiClient& client, std::string_view device_credential,
                            const std::optional<OrganizationBackupHeartbeat>& event, const CancelToken& cancel = {});

} // namespace hoardline
