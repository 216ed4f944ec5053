#pragma once

#include "api/http_client.hpp"
#include "common/error.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// The one client of the service's REST API. Copies are cheap: each has its own base URL, installation
// identifier and installed access token, and shares the HTTP clients, the renewable tokens and the renewal
// lock with the client it was copied from, so that a renewal through any copy serves them all.
namespace hoardline {

inline constexpr std::string_view APP_VERSION = HOARDLINE_VERSION;
inline constexpr std::string_view PLATFORM_NAME = "linux";
inline constexpr std::string_view ENVIRONMENT_NAME = "production";

// The tokens requests send. Never log them.
struct SessionTokens {
    std::string access_token; // empty while signed out
    std::optional<std::string> refresh_token;

    friend bool operator==(const SessionTokens&, const SessionTokens&) = default;
};

struct ApiTimeouts {
    std::chrono::milliseconds connect = std::chrono::seconds(30);
    std::chrono::milliseconds request = std::chrono::seconds(600);
    std::chrono::milliseconds renewal = std::chrono::seconds(30);
    std::chrono::milliseconds job_report = std::chrono::seconds(5);
    std::chrono::milliseconds notification = std::chrono::seconds(8);
    std::chrono::milliseconds organization_heartbeat = std::chrono::seconds(15);
};

// Rewrites the remembered session after a renewal when it still holds the old access token (the keyring's
// update of the stored tokens). Arguments: old access token, new access token, new refresh token.
using RememberedSessionRewrite =
    std::function<Status(std::string_view, std::string_view, const std::optional<std::string>&)>;

struct ApiClientOptions {
    std::string base_url; // checked by parse_api_base_url
    std::string installation_id;
    ApiTimeouts timeouts;
    RememberedSessionRewrite rewrite_remembered_session; // none: nothing is remembered
};

class ApiClient {
public:
    const std::string& base_url() const { return base_url_; }
    const std::string& installation_id() const { return installation_id_; }
    // The token installed last: the signed-in account's identity. A renewal does not change it.
    const std::optional<std::string>& access_token() const { return access_token_; }
    const ApiTimeouts& timeouts() const { return *timeouts_; }
    // Carries the default headers and time-outs.
    const HttpClient& http() const { return *http_client_; }
    // The same time-outs without the default headers.
    const HttpClient& transfer() const { return *transfer_client_; }

    // Whether both share the renewable tokens (and with them the renewal lock).
    bool shares_session_with(const ApiClient& other) const { return credentials_ == other.credentials_; }

private:
    struct CredentialCell {
        std::mutex mutex;
        SessionTokens tokens;
    };

    ApiClient() = default;
    void replace_cells(SessionTokens tokens);

    friend Result<ApiClient> api_client_new(ApiClientOptions options);
    friend void set_access_token(ApiClient& client, std::string token);
    friend void set_refresh_token(const ApiClient& client, std::optional<std::string> refresh_token);
    friend SessionTokens read_session_tokens(const ApiClient& client);
    friend void clear_api_session(ApiClient& client);
    friend Result<std::string> authorization_header(const ApiClient& client);

    std::string base_url_;
    std::string installation_id_;
    std::optional<std::string> access_token_;
    std::shared_ptr<const ApiTimeouts> timeouts_;
    std::shared_ptr<const HttpClient> http_client_;
    std::shared_ptr<const HttpClient> transfer_client_;
    std::shared_ptr<CredentialCell> credentials_;
    // Held across a renewal request; replaced together with `credentials_`.
    std::shared_ptr<std::mutex> renewal_lock_;
    std::shared_ptr<const RememberedSessionRewrite> rewrite_remembered_session_;
};

// A signed-out client for the base URL of the settings (the build setting or HOARDLINE_API_BASE_URL). Fails
// with "installation ID is a valid header" for an identifier holding a control character, with the base URL's
// own refusal, or with "failed to build HTTP client"; start-up treats each as fatal.
Result<ApiClient> api_client_new(ApiClientOptions options);

// An independent copy sharing the HTTP clients, the renewable tokens and the renewal lock.
ApiClient clone_api_client(const ApiClient& client);
SessionTokens clone_session_tokens(const SessionTokens& tokens);

// Installs a new access token with fresh shared cells. The refresh token is kept only when the old and the
// new token both decode and agree on "sub" and "authVersion".
void set_access_token(ApiClient& client, std::string token);
// Replaces the refresh token in the shared cell; every copy sharing it sees the change.
void set_refresh_token(const ApiClient& client, std::optional<std::string> refresh_token);
SessionTokens read_session_tokens(const ApiClient& client);
// Signs the client out: no access token, fresh empty cells.
void clear_api_session(ApiClient& client);

// The "sub" of the installed access token when it is a non-zero integer.
std::optional<std::uint64_t> token_subject_id(const ApiClient& client);

} // namespace hoardline
