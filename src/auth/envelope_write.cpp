/*
 * Stores a vault envelope at the service, and builds the password rotation on top of that write.
 * write_vault_envelope joins the envelope, the caller's extra members and a verifier computed from
 * the master key in one body, and reports only success or failure. rotate_vault_password_slot
 * makes the new envelope first and returns it only after the write succeeded, so a failed write
 * yields an error and no new envelope.
 */
#include "auth/envelope_write.hpp"

#include "api/api_request.hpp"
#include "api/reply_errors.hpp"
#include "auth/vault_crypto_envelope.hpp"
#include "auth/vault_crypto_slots.hpp"
#include "common/json_writer.hpp"

#include <map>
#include <string>
#include <utility>

namespace hoardline {

Status write_vault_envelope(const ApiClient& client, const MasterKeyEnvelope& envelope, const VaultKey& master_key,
                            const EnvelopeWrite& write) {
    Result<std::string> text = serialize_vault_envelope(envelope);
    if (!text) {
        return fail(std::move(text.error()));
    }
    // The serialized text is parsed again so that the envelope is nested in the body as an object
    // and not as a quoted string.
    Result<JsonValue> envelope_value = parse_json(*text);
    if (!envelope_value) {
        return fail(std::move(envelope_value.error()).context(std::string(envelope_texts::INVALID_JSON)));
    }
    // Request bodies built at run time keep their keys in ascending byte order; the envelope keeps its own.
    std::map<std::string, JsonValue> members;
    for (const auto& [key, value] : write.extra.items()) {
        members.emplace(key, value);
    }
    // insert_or_assign lets these two members win over entries of the same name in the extra
    // members; emplace would keep the caller's.
    members.insert_or_assign("envelope", std::move(*envelope_value));
    members.insert_or_assign("verifier", JsonValue(vault_envelope_verifier(master_key)));
    JsonValue body = JsonValue::object();
    // For a rotation the map yields "envelope", "expectedRevision", "verifier"; a
    // "currentPassword" would come before them.
    for (auto& [key, value] : members) {
        body[key] = std::move(value);
    }
    HttpRequest request{
        .method = write.method, .url = api_url(client, "/auth/master-key-envelope"), .json_body = write_json(body)};
    Result<HttpReply> reply = send_with_bearer(client, request, write.transport_text);
    if (!reply) {
        return fail(std::move(reply.error()));
    }
    // The parsed response is used only to learn whether the write was accepted.
    Result<MasterKeyEnvelopeWriteResponse> written = read_envelope_write_response(*reply, write.context);
    if (!written) {
        return fail(std::move(written.error()));
    }
    return {};
}

Result<MasterKeyEnvelope> rotate_vault_password_slot(const ApiClient& client, const MasterKeyEnvelope& envelope,
                                                     const VaultKey& master_key, std::string_view new_password) {
    // This takes the master key and not the old password, so a slot can be replaced when its old
    // password is unknown.
    Result<MasterKeyEnvelope> rotated = replace_password_slot(envelope, master_key, new_password);
    if (!rotated) {
        return fail(std::move(rotated.error()));
    }
    JsonValue extra = JsonValue::object();
    // This is the revision of the envelope as it was read, not that of the rotated copy.
    extra["expectedRevision"] = envelope.revision;
    Status written = write_vault_envelope(client, *rotated, master_key,
                                          EnvelopeWrite{.method = HttpMethod::Put,
                                                        .extra = std::move(extra),
                                                        .transport_text = envelope_texts::ROTATION_NOT_SENT,
                                                        .context = envelope_texts::ROTATE_CONTEXT});
    if (!written) {
        return fail(std::move(written.error()));
    }
    return rotated;
}

} // namespace hoardline
