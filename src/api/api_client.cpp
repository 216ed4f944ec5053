/*
 * Builds API clients and manages the tokens their copies share. Each client keeps its own
 * installed access token, while the tokens to send sit in a mutex-guarded cell behind a shared
 * pointer. Installing a token or signing out swaps in a new cell and lock instead of editing the
 * old ones, so copies made earlier keep the session they had. Changing the refresh token alone
 * writes into the cell, where the copies see it.
 */
#include "api/api_client.hpp"

#include "api/token_claims.hpp"
#include "api/url_text.hpp"
#include "common/api_base_url.hpp"

#include <utility>

namespace hoardline {
namespace {

// The refresh token survives a new access token only for the same user under the same credentials version.
bool same_sign_in(const std::optional<std::string>& old_token, const std::string& new_token) {
    if (!old_token) {
        return false;
    }
    const std::optional<JsonValue> old_claims = decode_token_claims(*old_token);
    const std::optional<JsonValue> new_claims = decode_token_claims(new_token);
    return old_claims && new_claims && same_claim(*old_claims, *new_claims, "sub") &&
           same_claim(*old_claims, *new_claims, "authVersion");
}

} // namespace

// A renewal still running for an older copy writes to the old cell, so it cannot overwrite the
// tokens placed here. The cell's mutex guards its contents and not this client's pointers, so the
// caller must have the client to itself.
void ApiClient::replace_cells(SessionTokens tokens) {
    auto cell = std::make_shared<CredentialCell>();
    cell->tokens = std::move(tokens);
    credentials_ = std::move(cell);
    renewal_lock_ = std::make_shared<std::mutex>();
}

Result<ApiClient> api_client_new(ApiClientOptions options) {
    // HttpClient::create would refuse the value too, but with a text that does not say which
    // header was at fault.
    if (!is_valid_header_value(options.installation_id)) {
        return fail("installation ID is a valid header");
    }
    Result<ApiBaseUrl> base_url = parse_api_base_url(options.base_url);
    if (!base_url) {
        return fail(std::move(base_url.error()));
    }
    HttpClientOptions api_options{.default_headers = {{"x-hoardline-client-id", options.installation_id},
                                                      {"x-hoardline-app-version", std::string(APP_VERSION)},
                                                      {"x-hoardline-platform", std::string(PLATFORM_NAME)},
                                                      {"x-hoardline-environment", std::string(ENVIRONMENT_NAME)}},
                                  .connect_timeout = options.timeouts.connect,
                                  .request_timeout = options.timeouts.request};
    auto http_client = HttpClient::create(std::move(api_options));
    if (!http_client) {
        return fail(std::move(http_client.error()).context("failed to build HTTP client"));
    }
    auto transfer_client = HttpClient::create(
        HttpClientOptions{.connect_timeout = options.timeouts.connect, .request_timeout = options.timeouts.request});
    if (!transfer_client) {
        return fail(std::move(transfer_client.error()).context("failed to build transfer HTTP client"));
    }

    ApiClient client;
    client.base_url_ = std::move(base_url->url);
    client.installation_id_ = std::move(options.installation_id);
    client.timeouts_ = std::make_shared<const ApiTimeouts>(options.timeouts);
    client.http_client_ = std::move(*http_client);
    client.transfer_client_ = std::move(*transfer_client);
    // An empty function leaves the pointer null, which authorization_header takes to mean there is
    // nothing to rewrite.
    if (options.rewrite_remembered_session) {
        client.rewrite_remembered_session_ =
            std::make_shared<const RememberedSessionRewrite>(std::move(options.rewrite_remembered_session));
    }
    // Reading or setting tokens dereferences the cell unchecked, so even a signed-out client needs
    // one.
    client.replace_cells(SessionTokens{});
    return client;
}

ApiClient clone_api_client(const ApiClient& client) {
    return client;
}

SessionTokens clone_session_tokens(const SessionTokens& tokens) {
    return tokens;
}

void set_access_token(ApiClient& client, std::string token) {
    std::optional<std::string> kept_refresh;
    if (same_sign_in(client.access_token_, token)) {
        // Must be read before replace_cells, which lets go of the cell holding it.
        kept_refresh = read_session_tokens(client).refresh_token;
    }
    // The cell and the installed token start out equal. A later renewal changes the cell alone, so
    // the two may then differ.
    client.replace_cells(SessionTokens{.access_token = token, .refresh_token = std::move(kept_refresh)});
    client.access_token_ = std::move(token);
}

void set_refresh_token(const ApiClient& client, std::optional<std::string> refresh_token) {
    std::lock_guard lock(client.credentials_->mutex);
    client.credentials_->tokens.refresh_token = std::move(refresh_token);
}

SessionTokens read_session_tokens(const ApiClient& client) {
    // Copying both tokens under one lock keeps them a pair from the same renewal.
    std::lock_guard lock(client.credentials_->mutex);
    return client.credentials_->tokens;
}

void clear_api_session(ApiClient& client) {
    client.access_token_.reset();
    client.replace_cells(SessionTokens{});
}

std::optional<std::uint64_t> token_subject_id(const ApiClient& client) {
    if (!client.access_token()) {
        return std::nullopt;
    }
    return token_subject(*client.access_token());
}

} // namespace hoardline
