/*
 * Wraps one master key several times, once per unlock factor, and unwraps it again. Each factor is
 * first turned into a wrapping key, by Argon2id for a password and by HMAC for the recovery key;
 * seal_vault_slot and open_vault_slot then do the same work for either. Creating an envelope and
 * changing its password build on these. An envelope is never changed in place, and results go back
 * to the caller, who has to store them.
 */
#include "auth/vault_crypto_slots.hpp"

#include "auth/crypto_labels.hpp"
#include "auth/recovery_key.hpp"
#include "auth/vault_crypto_envelope.hpp"
#include "auth/vault_crypto_primitives.hpp"
#include "common/base64url.hpp"

#include <algorithm>
#include <array>

namespace hoardline {
namespace {

constexpr std::size_t SLOT_ID_BYTES = 16;

// The pointer refers into `envelope` and is valid only while its slots stay alive and unchanged.
// Null when no slot has the type.
const MasterKeySlot* first_slot_of_type(const MasterKeyEnvelope& envelope, std::string_view type) {
    auto it = std::find_if(envelope.slots.begin(), envelope.slots.end(),
                           [&](const MasterKeySlot& slot) { return slot.type == type; });
    return it == envelope.slots.end() ? nullptr : &*it;
}

Result<std::string> random_base64url(std::size_t bytes) {
    std::vector<std::uint8_t> buffer(bytes);
    if (auto st = random_bytes(buffer); !st) {
        return fail(st.error());
    }
    return base64url_encode(buffer);
}

} // namespace

// Version 19 is Argon2's 0x13. The values describe what argon2id_vault_key does and do not steer
// it, so both places must change together.
PasswordSlotKdfParams fixed_password_kdf_params() {
    return PasswordSlotKdfParams{.algorithm = "argon2id",
                                 .version = 19,
                                 .memory_kib = 19456,
                                 .iterations = 2,
                                 .parallelism = 1,
                                 .output_bytes = 32};
}

// The caller must pass the key_id that belongs to `master_key`; a slot sealed with another one is
// refused on opening.
Result<MasterKeySlot> seal_vault_slot(const VaultKey& master_key, const VaultKey& wrapping_key, std::string_view key_id,
                                      std::string_view slot_type, std::string_view kdf,
                                      const std::optional<PasswordSlotKdfParams>& kdf_params,
                                      const std::optional<std::string>& salt) {
    // The ID comes first because it is part of the associated data. Its 16 random bytes become 22
    // characters, within the 8 to 128 the envelope check accepts.
    Result<std::string> id = random_base64url(SLOT_ID_BYTES);
    if (!id) {
        return fail(id.error());
    }
    std::array<std::uint8_t, AES_GCM_NONCE_BYTES> nonce{};
    if (auto st = random_bytes(nonce); !st) {
        return fail(st.error());
    }
    // The slot below must store exactly the values used here, because opening rebuilds this text
    // from the stored fields.
    std::string ad = vault_slot_associated_data(VAULT_ENVELOPE_VERSION, key_id, *id, slot_type, kdf, kdf_params, salt);
    auto sealed = aes_gcm_seal(wrapping_key, nonce, master_key.bytes(), text_bytes(ad));
    if (!sealed) {
        return fail(sealed.error());
    }
    MasterKeySlot slot;
    slot.id = std::move(*id);
    slot.type = std::string(slot_type);
    slot.wrapped_key = base64url_encode(*sealed);
    slot.nonce = base64url_encode(nonce);
    slot.kdf = std::string(kdf);
    slot.kdf_params = kdf_params;
    slot.salt = salt;
    return slot;
}

Result<VaultKey> open_vault_slot(const MasterKeyEnvelope& envelope, const MasterKeySlot& slot,
                                 const VaultKey& wrapping_key) {
    // Checking the version here also ensures that the associated data is rebuilt with the same
    // version number used for sealing.
    if (auto st = validate_vault_envelope(envelope); !st) {
        return fail(st.error());
    }
    auto nonce = base64url_decode(slot.nonce);
    if (!nonce) {
        return fail(std::move(nonce.error()).context("Vault slot nonce is not valid base64url"));
    }
    // Checked here so that a damaged nonce gets its own message before any decryption is tried.
    if (nonce->size() != AES_GCM_NONCE_BYTES) {
        return fail("Vault slot nonce has an invalid length");
    }
    auto wrapped = base64url_decode(slot.wrapped_key);
    if (!wrapped) {
        return fail(std::move(wrapped.error()).context("Vault slot ciphertext is not valid base64url"));
    }
    // Built from the stored fields, so an edit to the slot's id, type, kdf, parameters or salt, or
    // to the envelope's key ID, makes decryption fail as if the factor were wrong.
    std::string ad = vault_slot_associated_data(envelope.version, envelope.key_id, slot.id, slot.type, slot.kdf,
                                                slot.kdf_params, slot.salt);
    auto master_key =
        aes_gcm_open_key(wrapping_key, *nonce, *wrapped, text_bytes(ad), "That vault unlock factor was not accepted",
                         "Unwrapped master key has wrong length");
    if (!master_key) {
        return master_key;
    }
    // Authentication shows that the slot was sealed under this key ID, not that the key inside
    // matches it. Computing the ID again catches a slot that wraps a different master key.
    if (vault_key_id(*master_key) != envelope.key_id) {
        return fail("Vault key ID mismatch; the envelope may have been changed");
    }
    return *master_key;
}

// A new salt for each call means that the same password gives a different wrapping key every time.
Result<MasterKeySlot> seal_password_slot(const VaultKey& master_key, std::string_view password,
                                         std::string_view key_id) {
    std::array<std::uint8_t, ARGON2_SALT_BYTES> salt{};
    if (auto st = random_bytes(salt); !st) {
        return fail(st.error());
    }
    auto wrapping_key = argon2id_vault_key(password, salt);
    if (!wrapping_key) {
        return fail(wrapping_key.error());
    }
    // Salt and parameters are stored in the slot because open_password_slot needs the one and
    // compares the other.
    return seal_vault_slot(master_key, *wrapping_key, key_id, slot_types::PASSWORD, slot_kdfs::ARGON2ID,
                           fixed_password_kdf_params(), base64url_encode(salt));
}

// Absent parameters compare unequal to the fixed ones, so they are refused as well. The cheap
// checks all come before Argon2, which needs about 19 MiB; a wrong password shows up only in
// open_vault_slot, when the tag does not match.
Result<VaultKey> open_password_slot(const MasterKeyEnvelope& envelope, std::string_view password) {
    const MasterKeySlot* slot = first_slot_of_type(envelope, slot_types::PASSWORD);
    if (slot == nullptr) {
        return fail("Vault envelope has no password slot");
    }
    if (slot->kdf != slot_kdfs::ARGON2ID) {
        return fail("Unsupported password slot KDF");
    }
    // Checked before deriving, so no derivation ever runs with costs an envelope chose.
    if (slot->kdf_params != fixed_password_kdf_params()) {
        return fail("Unsupported password slot KDF parameters");
    }
    if (!slot->salt) {
        return fail("Password slot has no salt");
    }
    auto salt = base64url_decode(*slot->salt);
    if (!salt) {
        return fail(std::move(salt.error()).context("Password slot salt is not valid base64url"));
    }
    if (salt->size() != ARGON2_SALT_BYTES) {
        return fail("Password slot salt has an invalid length");
    }
    auto wrapping_key = argon2id_vault_key(password, *salt);
    if (!wrapping_key) {
        return fail(wrapping_key.error());
    }
    return open_vault_slot(envelope, *slot, *wrapping_key);
}

// The recovery key made by create_vault_envelope is 32 random bytes, so one HMAC is enough where a
// password needs a slow derivation. The label separates this key from other uses of the same
// recovery key.
VaultKey offline_slot_key(const VaultKey& recovery_key) {
    return hmac_sha256(recovery_key.bytes(), text_bytes(crypto_labels::OFFLINE_SLOT));
}

Result<VaultKey> open_offline_recovery_slot(const MasterKeyEnvelope& envelope, std::string_view recovery_key_text) {
    const MasterKeySlot* slot = first_slot_of_type(envelope, slot_types::OFFLINE_RECOVERY);
    if (slot == nullptr) {
        return fail("Vault envelope has no offline recovery slot");
    }
    if (slot->kdf != slot_kdfs::HMAC_SHA256) {
        return fail("Unsupported offline recovery slot KDF");
    }
    // This derivation takes neither, so their presence means the slot was not made by
    // create_vault_envelope.
    if (slot->kdf_params || slot->salt) {
        return fail("Offline recovery slot has unexpected KDF parameters");
    }
    auto recovery_key = parse_recovery_key(recovery_key_text);
    if (!recovery_key) {
        return fail(recovery_key.error());
    }
    return open_vault_slot(envelope, *slot, offline_slot_key(*recovery_key));
}

// The recovery key leaves only as text in the result. The envelope holds no copy of it, so once
// the caller drops that text the offline slot cannot be opened.
Result<CreatedVaultEnvelope> create_vault_envelope(const VaultKey& master_key, std::string_view password) {
    auto recovery_key = random_vault_key();
    if (!recovery_key) {
        return fail(recovery_key.error());
    }
    // Both slots are sealed with this one ID, which must also become the envelope's key_id.
    std::string key_id = vault_key_id(master_key);
    auto password_slot = seal_password_slot(master_key, password, key_id);
    if (!password_slot) {
        return fail(password_slot.error());
    }
    auto offline_slot =
        seal_vault_slot(master_key, offline_slot_key(*recovery_key), key_id, slot_types::OFFLINE_RECOVERY,
                        slot_kdfs::HMAC_SHA256, std::nullopt, std::nullopt);
    if (!offline_slot) {
        return fail(offline_slot.error());
    }
    CreatedVaultEnvelope created;
    created.envelope.version = VAULT_ENVELOPE_VERSION;
    created.envelope.revision = 1;
    created.envelope.key_id = std::move(key_id);
    created.envelope.slots = {std::move(*password_slot), std::move(*offline_slot)};
    created.recovery_key = recovery_key_text(*recovery_key);
    return created;
}

// Needs the open master key, not the old password. The other slots are carried over as they are:
// their associated data holds the key ID but not the revision, so they still open.
Result<MasterKeyEnvelope> replace_password_slot(const MasterKeyEnvelope& envelope, const VaultKey& master_key,
                                                std::string_view new_password) {
    if (auto st = validate_vault_envelope(envelope); !st) {
        return fail(st.error());
    }
    // Without this check the new slot could wrap a different master key from the one the remaining
    // slots hold.
    if (vault_key_id(master_key) != envelope.key_id) {
        return fail("Trusted device key does not match this vault envelope");
    }
    MasterKeyEnvelope next = envelope;
    next.revision = envelope.revision + 1;
    // The check above guarantees exactly one password slot, so one is removed and one added, and
    // the slot count stays the same.
    std::erase_if(next.slots, [](const MasterKeySlot& slot) { return slot.type == slot_types::PASSWORD; });
    auto password_slot = seal_password_slot(master_key, new_password, next.key_id);
    if (!password_slot) {
        return fail(password_slot.error());
    }
    next.slots.insert(next.slots.begin(), std::move(*password_slot));
    // Catches a revision that has passed its limit: an envelope already at 2^53 - 1 is refused
    // here instead of being returned with a higher number.
    if (auto st = validate_vault_envelope(next); !st) {
        return fail(st.error());
    }
    return next;
}

} // namespace hoardline
