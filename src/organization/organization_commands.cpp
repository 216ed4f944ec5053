/*
 * Answers each organization command with JSON or with the first error met. Redeem and connect
 * share connect_with and differ only in the request function they pass; the inspect and list
 * commands send one request on a client copied out of an unlocked session. The status command
 * compares the session's e-mail with the stored credential.
 */
#include "organization/organization_commands.hpp"

#include "api/organization_requests.hpp"
#include "common/text.hpp"
#include "operations/account_change.hpp"
#include "organization/organization_connection.hpp"
#include "organization/organization_parts.hpp"

#include <optional>
#include <string>

namespace hoardline {
namespace {

using EnrolRequest = Result<OrganizationEnrollmentRedeemResponse> (*)(const ApiClient&, std::string_view);

Result<JsonValue> connect_with(AppStateWrapper& state, const Engine& engine, std::string_view argument,
                               EnrolRequest request) {
    const std::string trimmed(trim_unicode(argument));
    // Declared first and kept in a local, so it is released only on return, whichever step below
    // fails.
    Result<AccountChangeGuard> guard = begin_account_change(*engine.operations, *engine.lock);
    if (!guard) {
        return fail(std::move(guard.error()));
    }
    // Must come before the request: the completion compares the live session with this snapshot to
    // notice an account that changed while the service was answering.
    Result<OrganizationConnectContext> context = organization_connect_context(state);
    if (!context) {
        return fail(std::move(context.error()));
    }
    Result<OrganizationEnrollmentRedeemResponse> reply = request(context->client, trimmed);
    if (!reply) {
        return fail(std::move(reply.error()));
    }
    Result<OrganizationConnectResult> connected = complete_organization_connection(state, engine, *reply, *context);
    if (!connected) {
        return fail(std::move(connected.error()));
    }
    return organization_connect_result_to_json(*connected);
}

// A copy of the client of a signed-in, unlocked session; `refusal` otherwise.
Result<ApiClient> unlocked_client(AppStateWrapper& state, std::string_view refusal) {
    // Covers only the check and the copy. The lock ends on return, so the callers' requests run
    // without holding up other users of the state.
    auto locked = state.lock();
    if (!account_email_key(session_facts(*locked))) {
        return fail(std::string(refusal));
    }
    return clone_api_client(locked->api_client);
}

} // namespace

Result<JsonValue> cmd_redeem_organization_installation(AppStateWrapper& state, const Engine& engine,
                                                       std::string_view token) {
    return connect_with(state, engine, token, api_redeem_organization_installation);
}

Result<JsonValue> cmd_connect_organization_installation(AppStateWrapper& state, const Engine& engine,
                                                        std::string_view installation_id) {
    return connect_with(state, engine, installation_id, api_connect_organization_installation);
}

Result<JsonValue> cmd_inspect_organization_installation(AppStateWrapper& state, std::string_view token) {
    // Takes no account-change guard, as it only converts a reply and writes neither the state nor
    // the keyring.
    Result<ApiClient> client = unlocked_client(state, SIGN_IN_TO_CONNECT_ORGANIZATION);
    if (!client) {
        return fail(std::move(client.error()));
    }
    Result<OrganizationEnrollmentPreviewResponse> preview =
        api_inspect_organization_installation(*client, trim_unicode(token));
    if (!preview) {
        return fail(std::move(preview.error()));
    }
    return enrollment_preview_to_json(*preview);
}

Result<JsonValue> cmd_list_available_organization_installations(AppStateWrapper& state) {
    Result<ApiClient> client = unlocked_client(state, SIGN_IN_TO_VIEW_ORGANIZATION_STORAGE);
    if (!client) {
        return fail(std::move(client.error()));
    }
    Result<OrganizationAvailableInstallationsResponse> listed = api_available_organization_installations(*client);
    if (!listed) {
        return fail(std::move(listed.error()));
    }
    return available_installations_to_json(*listed);
}

Result<JsonValue> cmd_get_organization_installation_status(AppStateWrapper& state, const Engine& engine) {
    // The state's lock is a temporary that ends with this statement, before the keyring is read;
    // that read may wait for the user and must not block the state meanwhile.
    const std::optional<std::string> email_key = account_email_key(session_facts(*state.lock()));
    // Only a failed read is an error here. An empty keyring item, or one of another account, goes
    // on and is reported as not connected.
    auto stored = read_organization_credential_locked(*engine.organization->credentials);
    if (!stored) {
        return fail(std::move(stored.error()));
    }
    return organization_installation_status_to_json(organization_installation_status(*stored, email_key));
}

} // namespace hoardline
