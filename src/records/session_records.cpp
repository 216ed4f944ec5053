/*
 * Reads the account's sign-in, renewal and error replies, and both reads and writes the remembered
 * session. For each record, one function maps a parsed value and a thin wrapper feeds it from
 * text, so both entrances apply the same rules. Service replies use camelCase keys while the
 * remembered session uses snake_case, and the two must not be mixed.
 */
#include "records/session_records.hpp"

#include "common/json_reader.hpp"
#include "common/json_writer.hpp"

namespace hoardline {

Result<LoginResponse> login_response_from_json(const JsonValue& value) {
    LoginResponse r;
    RecordReader in(value, "LoginResponse");
    in.required("token", r.token);
    in.optional("refreshToken", r.refresh_token);
    in.optional("email", r.email);
    // The positional form holds four to six elements: this one may be null but not missing.
    in.optional("encryptedMasterKey", r.encrypted_master_key, InArray::Required);
    in.optional("encryptedMasterKeyEnvelope", r.encrypted_master_key_envelope);
    // A reply without this flag reads as false, the same as the struct's own initial value.
    in.defaulted("masterKeyRequiresOriginalPassword", r.master_key_requires_original_password, false);
    return in.finish(std::move(r));
}

Result<LoginResponse> deserialize_login_response(std::string_view body) {
    return read_json_text(body, login_response_from_json);
}

Result<SessionCredentials> session_credentials_from_json(const JsonValue& value) {
    SessionCredentials r;
    RecordReader in(value, "SessionCredentials");
    // A renewal may come without a refresh token; the member is then none, and it is up to the
    // caller what becomes of the earlier one.
    in.required("token", r.token).optional("refreshToken", r.refresh_token);
    return in.finish(std::move(r));
}

Result<SessionCredentials> deserialize_session_credentials(std::string_view body) {
    return read_json_text(body, session_credentials_from_json);
}

Result<StoredSession> stored_session_from_json(const JsonValue& value) {
    StoredSession r;
    RecordReader in(value, "StoredSession");
    // The keys and their order must match serialize_stored_session: renaming one on either side
    // makes sessions already in the keyring unreadable or silently loses an optional value.
    in.required("email", r.email).required("token", r.token);
    in.optional("refresh_token", r.refresh_token);
    in.required("master_key", r.master_key);
    in.optional("key_id", r.key_id);
    return in.finish(std::move(r));
}

Result<StoredSession> deserialize_stored_session(std::string_view text) {
    return read_json_text(text, stored_session_from_json);
}

std::string serialize_stored_session(const StoredSession& session) {
    RecordWriter out;
    out.field("email", session.email).field("token", session.token).field("refresh_token", session.refresh_token);
    out.field("master_key", session.master_key).field("key_id", session.key_id);
    return out.text();
}

Result<ApiError> api_error_from_json(const JsonValue& value) {
    ApiError r;
    RecordReader in(value, "ApiError");
    // Neither text is required, so a body of {} reads successfully with both members none; callers
    // have to cope with an error that has no words.
    in.optional("error", r.error).optional("message", r.message);
    return in.finish(std::move(r));
}

Result<ApiError> deserialize_api_error(std::string_view body) {
    return read_json_text(body, api_error_from_json);
}

} // namespace hoardline
