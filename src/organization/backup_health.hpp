#pragma once

#include "api/api_client.hpp"
#include "common/error.hpp"
#include "organization/organization_credential.hpp"
#include "organization/organization_parts.hpp"
#include "records/organization_installation.hpp"
#include "runtime/cancel_token.hpp"
#include "runtime/sleeper.hpp"
#include "state/app_state.hpp"
#include "state/engine.hpp"

#include <chrono>
#include <optional>
#include <string>

// The organization's view of this machine: the heartbeat's cycles and the delivery of each finished backup's
// outcome. Nothing here reaches a caller: every failure is one line on stderr.
namespace hoardline {

// Waits before the delivery attempts of one backup outcome.
inline constexpr std::chrono::seconds BACKUP_HEALTH_RETRY_WAITS[] = {std::chrono::seconds(0), std::chrono::seconds(2),
                                                                     std::chrono::seconds(10)};

// What one exchange ended in, once its outcome was applied to the stored installation.
enum class HeartbeatOutcome {
    Accepted, // the reply acknowledged the event it carried
    Revoked,  // the service called the device credential invalid
    Failed,   // the exchange failed
};

struct AppliedHeartbeat {
    HeartbeatOutcome outcome = HeartbeatOutcome::Failed;
    // The exchange's error (Failed), or the failure of the update (Accepted) or of the removal (Revoked).
    Status status;
};

// Applies an exchange of `used` that carried the event `event_id`: an accepted reply clears that event and may fill
// the workspace scope; a revoked credential removes the stored installation (the exchange's error is dropped).
AppliedHeartbeat apply_heartbeat_outcome(OrganizationCredentials& credentials,
                                         const StoredOrganizationInstallation& used,
                                         const std::optional<std::string>& event_id,
                                         Result<OrganizationHeartbeatResponse> exchange);

// One cycle of the heartbeat loop: nothing while nobody signed in with the vault unlocked has a stored
// installation; else one exchange with its pending event. The error the loop writes, if any.
Status organization_heartbeat_cycle(AppStateWrapper& state, OrganizationCredentials& credentials,
                                    const CancelToken& cancel = {});

// Keeps the event as the installation's pending backup when the installation belongs to `account_key`
// ("{e-mail}::{workspace}") and hands its delivery to the parts' runner. Never fails; does no network traffic.
void queue_organization_backup_health(const OrganizationParts& parts, const ApiClient& client,
                                      const std::string& account_key, const OrganizationBackupHeartbeat& event);

// Up to three attempts (after 0, 2 and 10 s on `sleeper`) until the service accepts the event; a revoked credential
// removes `snapshot`'s installation and ends it. Stops at the next wait once `cancel` is cancelled.
void report_organization_backup_health(OrganizationCredentials& credentials, Sleeper& sleeper,
                                       const CancelToken& cancel, const ApiClient& client,
                                       const OrganizationBackupHeartbeat& event,
                                       const StoredOrganizationInstallation& snapshot);

// Gives the engine its organization parts (the credential item in `keyring`, deliveries on the engine's
// `reports`, their waits on `sleeper`; none: real sleeps) and hands every finished backup of the engine's
// trackers to queue_organization_backup_health.
void install_organization_parts(Engine& engine, std::shared_ptr<SecretStore> keyring,
                                std::shared_ptr<Sleeper> sleeper = nullptr);

} // namespace hoardline
