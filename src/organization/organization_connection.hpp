#pragma once

#include "api/api_client.hpp"
#include "auth/vault_crypto_secrets.hpp"
#include "common/error.hpp"
#include "organization/organization_credential.hpp"
#include "records/organization_enrollment.hpp"
#include "records/organization_results.hpp"
#include "state/app_state.hpp"
#include "state/engine.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The shared steps of connecting this machine to an organization installation: the snapshot of the session taken
// before the request, the completion after the service's positive reply, and which stored installation belongs
// to the signed-in account.
namespace hoardline {

inline constexpr std::string_view SIGN_IN_TO_CONNECT_ORGANIZATION =
    "Sign in and unlock this vault before connecting an organization installation";
inline constexpr std::string_view ORGANIZATION_WITHOUT_WORKSPACE =
    "The organization connection did not include a valid workspace";
inline constexpr std::string_view ACCOUNT_CHANGED_DURING_CONNECTION =
    "The signed-in account changed while the installation was connecting";
inline constexpr std::string_view CONNECTION_NOT_SAVED =
    "The server connected this installation, but the system keyring could not save its connection. Ask your "
    "organization to replace the installation credential and issue a new recovery setup token before reconnecting";
inline constexpr std::string_view INSTALLATION_ID_METADATA_KEY = "organization_installation_id";

// The signed-in session as it was before the request. Holds the master key: no printing helper.
struct OrganizationConnectContext {
    ApiClient client;
    std::string email_key;
    std::uint64_t generation = 0;
    VaultKey master_key;
};

Result<OrganizationConnectContext> organization_connect_context(AppStateWrapper& state);

// Stores the installation with its device credential, records its identifier, adopts the reply's account token
// and rewrites the remembered session. Failures after the credential is stored become `persistenceWarning`.
Result<OrganizationConnectResult> complete_organization_connection(AppStateWrapper& state, const Engine& engine,
                                                                   const OrganizationEnrollmentRedeemResponse& reply,
                                                                   const OrganizationConnectContext& context);

// The stored installation when it was connected for this e-mail (both trimmed, ASCII case aside); none also
// when it cannot be read.
std::optional<StoredOrganizationInstallation>
organization_installation_for_account(OrganizationCredentials& credentials, std::string_view email_key);

// Connected only with both given and matching.
OrganizationInstallationStatus
organization_installation_status(const std::optional<StoredOrganizationInstallation>& stored,
                                 const std::optional<std::string>& email_key);

std::string installation_metadata_warning(const Error& error);
std::string session_persistence_warning(const Error& error);

} // namespace hoardline
