// The vault's master key: the legacy key text and the key envelope with its revisions.

#include "fake_service/routes.hpp"

namespace hoardline::fake {

namespace {

// The fake keeps envelopes opaque but for the members it needs to number revisions.
bool envelope_shaped(const Json& envelope) {
    // Each contains test must stay before the lookup of its member, because indexing a const JSON
    // object with a missing key is undefined.
    return envelope.is_object() && envelope.contains("version") && envelope["version"].is_number_unsigned() &&
           envelope.contains("revision") && envelope["revision"].is_number_unsigned() && envelope.contains("keyId") &&
           envelope["keyId"].is_string() && envelope.contains("slots") && envelope["slots"].is_array();
}

// Echoes the version and revision of the envelope just stored, which envelope_shaped has already
// checked to be there.
Reply written(const Json& envelope) {
    return json_reply(200, Json{{"success", true},
                                {"version", envelope["version"]},
                                {"revision", envelope["revision"]},
                                {"initialized", true}});
}

struct EnvelopeWrite {
    Json envelope;
    std::string verifier;
};

// Gives nothing unless the verifier is non-empty text and the envelope has its expected shape, so
// the handlers can read the revision as an unsigned number without further checks.
std::optional<EnvelopeWrite> envelope_write(const Json& body) {
    auto verifier = text_member(body, "verifier");
    auto envelope = body.find("envelope");
    if (!verifier || verifier->empty() || envelope == body.end() || !envelope_shaped(*envelope)) {
        return std::nullopt;
    }
    return EnvelopeWrite{*envelope, *verifier};
}

Reply register_master_key(FakeState& state, const Call& call) {
    // A body that is not a JSON object becomes an empty one, so it fails the member check below
    // and gets the same 400 as a missing key.
    auto body = body_object(call.request).value_or(Json::object());
    auto key = text_member(body, "encryptedMasterKey");
    if (!key || key->empty()) {
        return api_error(400, "invalid_request", "encryptedMasterKey is required");
    }
    Account& account = caller_account(state, call);
    // Either form of vault key blocks registration, so this route cannot replace a legacy key or
    // add one beside an envelope.
    if (account.encrypted_master_key || account.envelope) {
        return api_error(409, "master_key_exists", "This account already has a vault key");
    }
    account.encrypted_master_key = *key;
    return json_reply(200, Json{{"success", true}});
}

// Checks run in the order shape (400), password (403), existing envelope (409), and the account is
// written only after all of them pass.
Reply initialize_envelope(FakeState& state, const Call& call) {
    auto body = body_object(call.request).value_or(Json::object());
    auto password = text_member(body, "currentPassword");
    auto write = envelope_write(body);
    if (!password || !write) {
        return api_error(400, "invalid_envelope", "currentPassword, verifier and envelope are required");
    }
    Account& account = caller_account(state, call);
    if (*password != account.password) {
        return api_error(403, "invalid_password", "The account password is not correct");
    }
    // A repeated confirmation by the holder of the same key is accepted; another key may not replace it.
    if (account.envelope && account.verifier && *account.verifier != write->verifier) {
        return api_error(409, "envelope_exists", "The vault recovery envelope is already initialized");
    }
    // A repeat with the same verifier overwrites the envelope, including its revision number; the
    // legacy key text is left alone.
    account.envelope = write->envelope;
    account.verifier = write->verifier;
    return written(*account.envelope);
}

// Replaces the envelope only if the client saw the latest one. With revision 3 stored, the request
// must expect 3 and carry an envelope with revision 4.
Reply rotate_envelope(FakeState& state, const Call& call) {
    auto body = body_object(call.request).value_or(Json::object());
    auto expected_revision = unsigned_member(body, "expectedRevision");
    auto write = envelope_write(body);
    if (!expected_revision || !write) {
        return api_error(400, "invalid_envelope", "expectedRevision, verifier and envelope are required");
    }
    Account& account = caller_account(state, call);
    if (!account.envelope) {
        return api_error(409, "envelope_missing", "The vault envelope is not initialized");
    }
    // Tested before the new envelope's own number, so a client that is behind gets a conflict and
    // not a complaint about its envelope: expecting 2 while 3 is stored answers 409.
    if ((*account.envelope)["revision"].get<std::uint64_t>() != *expected_revision) {
        return api_error(409, "revision_conflict", "The vault envelope was changed elsewhere; sign in again");
    }
    if (write->envelope["revision"].get<std::uint64_t>() != *expected_revision + 1) {
        return api_error(400, "invalid_revision", "The new envelope must carry the next revision");
    }
    // A rotation keeps the verifier: once one is stored, a different one is refused.
    if (account.verifier && *account.verifier != write->verifier) {
        return api_error(403, "invalid_verifier", "The envelope was not written with the account's vault key");
    }
    account.envelope = write->envelope;
    account.verifier = write->verifier;
    // Only a successful rotation lowers this flag; the other two handlers leave it unchanged.
    account.master_key_requires_original_password = false;
    return written(*account.envelope);
}

} // namespace

std::vector<Route> vault_routes() {
    return {
        Route{"POST", "/auth/master-key", true, register_master_key},
        Route{"POST", "/auth/master-key-envelope", true, initialize_envelope},
        Route{"PUT", "/auth/master-key-envelope", true, rotate_envelope},
    };
}

} // namespace hoardline::fake
