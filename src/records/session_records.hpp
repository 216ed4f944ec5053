#pragma once

#include "common/error.hpp"
#include "common/json_parser.hpp"

#include <optional>
#include <string>
#include <string_view>

// The account session as the service hands it out and as the keyring remembers it. These records hold
// tokens and key material, so they have no printing or logging helpers.
namespace hoardline {

// The sign-in reply.
struct LoginResponse {
    std::string token;
    std::optional<std::string> refresh_token;
    std::optional<std::string> email;
    std::optional<std::string> encrypted_master_key;
    // The key envelope as JSON text, not as a nested object.
    std::optional<std::string> encrypted_master_key_envelope;
    bool master_key_requires_original_password = false;

    friend bool operator==(const LoginResponse&, const LoginResponse&) = default;
};

// The session renewal reply.
struct SessionCredentials {
    std::string token;
    std::optional<std::string> refresh_token;

    friend bool operator==(const SessionCredentials&, const SessionCredentials&) = default;
};

// The remembered session, stored as the keyring secret; its keys are snake_case.
struct StoredSession {
    std::string email;
    std::string token;
    std::optional<std::string> refresh_token;
    std::string master_key; // 64 lower-case hexadecimal digits
    std::optional<std::string> key_id;

    friend bool operator==(const StoredSession&, const StoredSession&) = default;
};

// The body of a failed service reply.
struct ApiError {
    std::optional<std::string> error;
    std::optional<std::string> message;

    friend bool operator==(const ApiError&, const ApiError&) = default;
};

Result<LoginResponse> login_response_from_json(const JsonValue& value);
Result<LoginResponse> deserialize_login_response(std::string_view body);

Result<SessionCredentials> session_credentials_from_json(const JsonValue& value);
Result<SessionCredentials> deserialize_session_credentials(std::string_view body);

Result<StoredSession> stored_session_from_json(const JsonValue& value);
Result<StoredSession> deserialize_stored_session(std::string_view text);
// Every key always written, `refresh_token` and `key_id` as null when none.
std::string serialize_stored_session(const StoredSession& session);

Result<ApiError> api_error_from_json(const JsonValue& value);
Result<ApiError> deserialize_api_error(std::string_view body);

} // namespace hoardline
