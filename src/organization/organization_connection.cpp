/*
 * Carries a connection from the session snapshot to its stored result, and decides which account a
 * stored installation belongs to. The snapshot is copied under the state's lock, travels through
 * the request without it, and is compared with the live session before the completion writes.
 * Those writes keep an order: keyring first, then metadata, token and generation in the state,
 * then the session caches and the remembered session.
 */
#include "organization/organization_connection.hpp"

#include "api/token_claims.hpp"
#include "auth/auth_parts.hpp"
#include "common/text.hpp"
#include "db/app_metadata.hpp"
#include "kopia/session_caches.hpp"
#include "organization/organization_parts.hpp"

#include <fmt/format.h>

namespace hoardline {
namespace {

bool same_account(std::string_view stored_email, std::string_view email_key) {
    return ascii_lowercase(trim_unicode(stored_email)) == ascii_lowercase(trim_unicode(email_key));
}

} // namespace

Result<OrganizationConnectContext> organization_connect_context(AppStateWrapper& state) {
    auto locked = state.lock();
    std::optional<std::string> email_key = account_email_key(session_facts(*locked));
    if (!email_key) {
        return fail(std::string(SIGN_IN_TO_CONNECT_ORGANIZATION));
    }
    // The master key is dereferenced without a test of its own: this relies on account_email_key
    // giving a value only for an unlocked session.
    return OrganizationConnectContext{clone_api_client(locked->api_client), std::move(*email_key), locked->generation,
                                      VaultKey(locked->master_key->bytes())};
}

Result<OrganizationConnectResult> complete_organization_connection(AppStateWrapper& state, const Engine& engine,
                                                                   const OrganizationEnrollmentRedeemResponse& reply,
                                                                   const OrganizationConnectContext& context) {
    // Checked before the first write, so a token without a valid scope ends the connection with
    // keyring and state untouched.
    std::optional<std::string> scope = token_service_scope(reply.account_token);
    if (!scope) {
        return fail(std::string(ORGANIZATION_WITHOUT_WORKSPACE));
    }
    const StoredOrganizationInstallation record{.account_email = context.email_key,
                                                .installation_id = reply.installation.id,
                                                .server_label = reply.installation.server_label,
                                                .connected_at = reply.installation.connected_at,
                                                .device_credential = reply.device_credential,
                                                .workspace_id = std::move(scope),
                                                .pending_backup = std::nullopt};
    // The generation also catches changes that leave the e-mail equal, such as another completed
    // connection of the same account.
    const auto account_changed = [&](const AppState& current) {
        return current.generation != context.generation ||
               account_email_key(session_facts(current)) != context.email_key;
    };
    // Keeps the installation out of the keyring when the session is already another one. The
    // state's lock lasts only for this condition.
    if (account_changed(*state.lock())) {
        return fail(std::string(ACCOUNT_CHANGED_DURING_CONNECTION));
    }
    // The keyring may ask the user to unlock it, for as long as they take: never under the state's lock.
    {
        // The enclosing block releases the credential lock before the state is locked again, so
        // the two are not held together here.
        const OrganizationCredentialLock held(*engine.organization->credentials);
        if (Status saved = save_organization_credential(held, record); !saved) {
            return fail(std::move(saved.error()).context(std::string(CONNECTION_NOT_SAVED)));
        }
    }
    std::optional<std::string> metadata_warning;
    {
        auto locked = state.lock();
        // Asked again because the state was unlocked during the keyring write; without it the
        // token could land in another account's session.
        if (account_changed(*locked)) {
            return fail(std::string(ACCOUNT_CHANGED_DURING_CONNECTION));
        }
        // A failure is only noted: the credential is already stored, and returning here would
        // leave the session on its former token.
        if (Status noted = set_app_metadata(locked->store, INSTALLATION_ID_METADATA_KEY, record.installation_id);
            !noted) {
            metadata_warning = installation_metadata_warning(noted.error());
        }
        set_access_token(locked->api_client, reply.account_token);
        // Makes contexts taken earlier stale: a snapshot of generation 7 is refused once the state
        // holds 8.
        locked->generation += 1;
    }
    clear_session_caches(*engine.session_caches);
    std::optional<std::string> session_warning;
    // Works from the snapshot's key and e-mail, so the state need not stay locked while the
    // session is saved.
    if (Status remembered = update_remembered_session(engine.auth->remembered, context.email_key, reply.account_token,
                                                      context.master_key);
        !remembered) {
        session_warning = session_persistence_warning(remembered.error());
    }
    std::optional<std::string> warning;
    // Two warnings are joined by a space, metadata first; a single one is passed on as it is, and
    // with neither the field stays empty.
    if (metadata_warning && session_warning) {
        warning = *metadata_warning + " " + *session_warning;
    } else if (metadata_warning || session_warning) {
        warning = metadata_warning ? metadata_warning : session_warning;
    }
    return OrganizationConnectResult{.connected = true,
                                     .installation_id = reply.installation.id,
                                     .server_label = reply.installation.server_label,
                                     .connected_at = reply.installation.connected_at,
                                     .persistence_warning = std::move(warning)};
}

std::optional<StoredOrganizationInstallation>
organization_installation_for_account(OrganizationCredentials& credentials, std::string_view email_key) {
    auto stored = read_organization_credential_locked(credentials);
    if (!stored || !*stored || !same_account((*stored)->account_email, email_key)) {
        return std::nullopt;
    }
    return std::move(*stored);
}

OrganizationInstallationStatus
organization_installation_status(const std::optional<StoredOrganizationInstallation>& stored,
                                 const std::optional<std::string>& email_key) {
    // Nobody signed in, nothing stored and an installation of another account give the same
    // default status, so the caller cannot tell them apart.
    if (!stored || !email_key || !same_account(stored->account_email, *email_key)) {
        return OrganizationInstallationStatus{};
    }
    return OrganizationInstallationStatus{.connected = true,
                                          .installation_id = stored->installation_id,
                                          .server_label = stored->server_label,
                                          .connected_at = stored->connected_at};
}

std::string installation_metadata_warning(const Error& error) {
    return fmt::format("Connected, but local installation metadata could not be saved: {}", error.message());
}

std::string session_persistence_warning(const Error& error) {
    return fmt::format("Connected, but the refreshed sign-in could not be saved for restart: {}", error.message());
}

} // namespace hoardline
