/*
 * Reports backup health to the organization service and applies each answer to the stored
 * installation record. A finished backup's event is first saved as pending_backup and then
 * delivered by a background task with retries. The heartbeat cycle sends whatever event is still
 * pending, so one that ran out of retries goes out later. Both paths end in
 * apply_heartbeat_outcome, which acknowledges the event, removes a refused credential or passes
 * the failure on.
 */
#include "organization/backup_health.hpp"

#include "api/operation_tracker.hpp"
#include "api/organization_requests.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "organization/organization_connection.hpp"

#include <fmt/format.h>

namespace hoardline {
namespace {

constexpr std::string_view ORGANIZATION_LOG_MODULE = "organization";

// Lowercasing ASCII keeps the length, so keys of different sizes can be rejected first. "A@X::w1"
// matches "a@x::w1"; letters outside ASCII must match byte for byte.
bool same_account_key(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lowercase(a) == ascii_lowercase(b);
}

} // namespace

// The status depends on the outcome: for Failed it is the exchange's error, for Accepted and
// Revoked the result of changing the stored record.
AppliedHeartbeat apply_heartbeat_outcome(OrganizationCredentials& credentials,
                                         const StoredOrganizationInstallation& used,
                                         const std::optional<std::string>& event_id,
                                         Result<OrganizationHeartbeatResponse> exchange) {
    if (!exchange) {
        // Only this error removes the credential; others, such as a lost connection, keep it for a
        // later try.
        if (exchange.error().caused_by(ErrorKind::InvalidDeviceCredential)) {
            return {HeartbeatOutcome::Revoked, remove_disabled_organization_credential(credentials, used)};
        }
        return {HeartbeatOutcome::Failed, fail(std::move(exchange.error()))};
    }
    return {HeartbeatOutcome::Accepted,
            update_organization_installation(credentials, used, event_id,
                                             parse_service_scope(exchange->health.workspace_id))};
}

// Having no account or no installation is a success with nothing to send. The client is cloned
// under the state's lock so that the request itself runs without it.
Status organization_heartbeat_cycle(AppStateWrapper& state, OrganizationCredentials& credentials,
                                    const CancelToken& cancel) {
    std::optional<std::string> email_key;
    std::optional<ApiClient> client;
    {
        auto locked = state.lock();
        email_key = account_email_key(session_facts(*locked));
        if (!email_key) {
            return {};
        }
        client = clone_api_client(locked->api_client);
    }
    std::optional<StoredOrganizationInstallation> installation =
        organization_installation_for_account(credentials, *email_key);
    if (!installation) {
        return {};
    }
    const std::optional<OrganizationBackupHeartbeat> event = installation->pending_backup;
    Result<OrganizationHeartbeatResponse> exchange =
        post_organization_heartbeat(*client, installation->device_credential, event, cancel);
    // Stays empty for a plain heartbeat, which has no event to acknowledge.
    const std::optional<std::string> event_id = event ? std::optional(event->event_id) : std::nullopt;
    return apply_heartbeat_outcome(credentials, *installation, event_id, std::move(exchange)).status;
}

void queue_organization_backup_health(const OrganizationParts& parts, const ApiClient& client,
                                      const std::string& account_key, const OrganizationBackupHeartbeat& event) {
    std::optional<StoredOrganizationInstallation> snapshot;
    Status stored;
    {
        // The lock spans the read, the comparison and the save, so the record can't change between
        // them; logging and delivery wait until it is released.
        const OrganizationCredentialLock held(*parts.credentials);
        auto record = read_organization_credential(held);
        if (!record) {
            stored = fail(std::move(record.error()));
        } else if (!*record || !(*record)->workspace_id ||
                   !same_account_key(
                       fmt::format("{}::{}", trim_unicode((*record)->account_email), *(*record)->workspace_id),
                       account_key)) {
            return;
        } else {
            (*record)->pending_backup = event;
            stored = save_organization_credential(held, **record);
            if (stored) {
                // Filled only after a successful save, which is why the snapshot can be
                // dereferenced below once `stored` has been checked.
                snapshot = std::move(**record);
            }
        }
    }
    if (!stored) {
        log_message(ORGANIZATION_LOG_MODULE, "Failed to persist organization backup health for retry: {}",
                    stored.error().message());
        return;
    }
    // The task gets its own copies and shared pointers, since the references passed to this
    // function may be gone when it runs. Its token follows parts.stopping.
    parts.deliveries->run([credentials = parts.credentials, sleeper = parts.sleeper,
                           cancel = CancelToken(parts.stopping.get_token()), client = clone_api_client(client), event,
                           snapshot = std::move(*snapshot)] {
        report_organization_backup_health(*credentials, *sleeper, cancel, client, event, snapshot);
    });
}

void report_organization_backup_health(OrganizationCredentials& credentials, Sleeper& sleeper,
                                       const CancelToken& cancel, const ApiClient& client,
                                       const OrganizationBackupHeartbeat& event,
                                       const StoredOrganizationInstallation& snapshot) {
    // One attempt for each entry; a zero entry sends at once, and a sleep cut short by the cancel
    // ends the delivery.
    for (const std::chrono::seconds wait : BACKUP_HEALTH_RETRY_WAITS) {
        if (wait.count() != 0 && !sleeper.sleep_for(wait, cancel)) {
            return;
        }
        // Needed for zero waits, which skip the sleep and with it that check for a cancel.
        if (cancel.cancelled()) {
            return;
        }
        AppliedHeartbeat applied =
            apply_heartbeat_outcome(credentials, snapshot, event.event_id,
                                    post_organization_heartbeat(client, snapshot.device_credential, event, cancel));
        switch (applied.outcome) {
        case HeartbeatOutcome::Accepted:
            // The service already has the event, so a failed local update is logged and not sent
            // again.
            if (!applied.status) {
                log_message(ORGANIZATION_LOG_MODULE, "Failed to acknowledge organization backup health: {}",
                            applied.status.error().message());
            }
            return;
        case HeartbeatOutcome::Revoked:
            if (!applied.status) {
                log_message(ORGANIZATION_LOG_MODULE, "Failed to remove revoked organization credential: {}",
                            applied.status.error().message());
            }
            return;
        case HeartbeatOutcome::Failed:
            log_message(ORGANIZATION_LOG_MODULE, "Organization installation health report failed: {}",
                        applied.status.error().message());
            // Leaves only the switch: the loop goes on to the next wait. After the last entry the
            // event remains in the stored record.
            break;
        }
    }
}

// A null sleeper is replaced by the real one; passing another lets the caller control the retry
// waits.
void install_organization_parts(Engine& engine, std::shared_ptr<SecretStore> keyring,
                                std::shared_ptr<Sleeper> sleeper) {
    if (!sleeper) {
        sleeper = std::make_shared<RealSleeper>();
    }
    engine.organization = std::make_shared<OrganizationParts>(std::move(keyring), engine.reports, std::move(sleeper));
    // An existing slot is kept, so code that already shares it gets the new hook.
    if (!engine.backup_health) {
        engine.backup_health = std::make_shared<HookSlot<BackupHealthHooks>>();
    }
    // Shares ownership of the parts and doesn't capture the engine, so the hook doesn't depend on
    // the engine reference staying valid.
    engine.backup_health->install(BackupHealthHooks{
        .hand_off = [parts = engine.organization](const ApiClient& client, const std::string& account_key,
                                                  const OrganizationBackupHeartbeat& event) {
            queue_organization_backup_health(*parts, client, account_key, event);
        }});
}

} // namespace hoardline
