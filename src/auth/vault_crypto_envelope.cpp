/*
 * Guards the way between stored envelope text and the slots inside it: text is parsed and then
 * checked, and an envelope is checked again before it becomes text, so both directions keep the
 * same rules. The check covers structure alone and needs no key. The remaining functions derive
 * strings from the master key or from a slot's fields; they are deterministic, because sealing and
 * opening must arrive at the same text. No state is kept between calls.
 */
#include "auth/vault_crypto_envelope.hpp"

#include "auth/crypto_labels.hpp"
#include "auth/vault_crypto_primitives.hpp"
#include "common/base64url.hpp"
#include "common/text.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace hoardline {
namespace {

// Eighteen bytes divide evenly by three, so they encode to exactly 24 characters with no bits left
// over.
constexpr std::size_t KEY_ID_DIGEST_BYTES = 18;

bool is_base64url_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_base64url_text(std::string_view text, std::size_t min, std::size_t max) {
    return text.size() >= min && text.size() <= max && std::all_of(text.begin(), text.end(), is_base64url_char);
}

// Counts UTF-8 characters, not bytes. The loop relies on decode_utf8 to move `pos` forward; empty
// text counts as 0.
std::size_t character_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) {
        decode_utf8(text, pos);
    }
    return count;
}

bool is_known_slot_type(std::string_view type) {
    return type == slot_types::PASSWORD || type == slot_types::WEBAUTHN_PRF || type == slot_types::TRUSTED_DEVICE ||
           type == slot_types::OFFLINE_RECOVERY;
}

} // namespace

// The nonce, kdf, parameters and salt of a slot are not looked at here; the functions that open a
// slot check them.
Status validate_vault_envelope(const MasterKeyEnvelope& envelope) {
    if (envelope.version != VAULT_ENVELOPE_VERSION) {
        return failf("Unsupported vault envelope version {}", envelope.version);
    }
    if (envelope.revision < 1 || envelope.revision > VAULT_ENVELOPE_MAX_REVISION || envelope.slots.size() < 2 ||
        envelope.slots.size() > 8) {
        return fail("Vault envelope has invalid revision or slot count");
    }
    if (!is_base64url_text(envelope.key_id, 16, 128)) {
        return fail("Vault envelope key ID is invalid");
    }
    std::size_t password_slots = 0;
    std::size_t offline_slots = 0;
    for (auto slot = envelope.slots.begin(); slot != envelope.slots.end(); ++slot) {
        // Compares only with the slots before this one, so a slot never matches itself and a
        // repeated ID is caught at its second use.
        auto same_id = [&](const MasterKeySlot& earlier) { return earlier.id == slot->id; };
        if (!is_base64url_text(slot->id, 8, 128) || std::any_of(envelope.slots.begin(), slot, same_id)) {
            return fail("Vault envelope contains an invalid or duplicate slot ID");
        }
        // A 32-byte key sealed with its 16-byte tag is 48 bytes, or 64 characters, which lies
        // inside these bounds.
        std::size_t wrapped_length = character_count(slot->wrapped_key);
        if (wrapped_length < 32 || wrapped_length > 16384) {
            return fail("Vault envelope contains an invalid wrapped key");
        }
        if (!is_known_slot_type(slot->type)) {
            return fail("Vault envelope contains an unsupported slot type");
        }
        password_slots += slot->type == slot_types::PASSWORD ? 1 : 0;
        offline_slots += slot->type == slot_types::OFFLINE_RECOVERY ? 1 : 0;
    }
    // With both required slots present, the limit of eight leaves room for up to six WebAuthn or
    // trusted-device slots.
    if (password_slots != 1 || offline_slots != 1) {
        return fail("Vault envelope must contain one password and one offline recovery slot");
    }
    return {};
}

Result<MasterKeyEnvelope> parse_vault_envelope(std::string_view text) {
    Result<MasterKeyEnvelope> envelope =
        with_context(deserialize_master_key_envelope(text), "The vault envelope is not valid JSON");
    if (!envelope) {
        return envelope;
    }
    if (auto st = validate_vault_envelope(*envelope); !st) {
        return fail(st.error());
    }
    return envelope;
}

Result<std::string> serialize_vault_envelope(const MasterKeyEnvelope& envelope) {
    if (auto st = validate_vault_envelope(envelope); !st) {
        return fail(st.error());
    }
    // Not every text field has had its characters checked, and nlohmann's dump throws by default
    // on invalid UTF-8; the exception becomes an error result here.
    try {
        return serialize_master_key_envelope(envelope);
    } catch (const nlohmann::json::exception& e) {
        return fail(Error(e.what()).context("Failed to serialize the vault envelope"));
    }
}

// Hashes a fixed label before the key, which keeps this digest apart from a plain hash of the key.
std::string vault_key_id(const VaultKey& master_key) {
    auto digest = sha256({text_bytes(crypto_labels::KEY_ID), master_key.bytes()});
    return base64url_encode(std::span<const std::uint8_t>(digest).first(KEY_ID_DIGEST_BYTES));
}

std::string vault_envelope_verifier(const VaultKey& master_key) {
    VaultKey mac = hmac_sha256(master_key.bytes(), text_bytes(crypto_labels::VERIFIER));
    return base64url_encode(mac.bytes());
}

// Field order and separators are part of the sealed format: any change makes existing slots fail
// to open. Absent parameters and an absent salt become empty fields, so the text of an offline
// recovery slot ends with its kdf and two newlines.
std::string vault_slot_associated_data(std::uint32_t version, std::string_view key_id, std::string_view slot_id,
                                       std::string_view slot_type, std::string_view kdf,
                                       const std::optional<PasswordSlotKdfParams>& kdf_params,
                                       const std::optional<std::string>& salt) {
    return fmt::format("{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}", crypto_labels::SLOT, version, key_id, slot_id, slot_type, kdf,
                       kdf_params ? serialize_kdf_params(*kdf_params) : std::string(), salt.value_or(std::string()));
}

} // namespace hoardline
