/*
 * Seals and opens real slots to check that a master key comes back only for the right factor and
 * an unchanged slot. A stored golden envelope is the common starting point: tests take their own
 * copy, alter it, and open it by password, by recovery key or directly with a slot key. The
 * opening functions look up their slot, check its KDF fields, derive a slot key and then go
 * through the shared opening step, so the expected message tells how far a call got. The last
 * tests replace the password slot and confirm that the other slots survive.
 */
#include "auth/recovery_key.hpp"
#include "auth/vault_crypto_envelope.hpp"
#include "auth/vault_crypto_primitives.hpp"
#include "auth/vault_crypto_slots.hpp"
#include "common/base64url.hpp"
#include "unit/auth/vault_test_keys.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace hoardline {
namespace {

using test_support::counting_key;
using test_support::error_of;
using test_support::GOLDEN_PASSWORD;

// An envelope written once by this program for counting_key(0); it pins the labels, the associated data,
// the Argon2id parameters and the JSON form together. It must keep opening, forever.
const char* GOLDEN_ENVELOPE =
    R"({"version":1,"revision":1,"keyId":"rXhsps3gP7D9FZrWqPNfaHL3","slots":[{"id":"K5hjKDRh01F4PlIuwFrO8w",)"
    R"("type":"password","wrappedKey":"QML2GGiTkqToDagWVUYG0inQmoz29HVUdalW1fa3UTYWXz9UrvQ7EahdxPzORy9x",)"
    R"("nonce":"3cGH2BLq0TuFzQBB","kdf":"argon2id-v1","kdfParams":{"algorithm":"argon2id","version":19,)"
    R"("memoryKib":19456,"iterations":2,"parallelism":1,"outputBytes":32},"salt":"r54dqKkfGP9vX15lHyLTNA"},)"
    R"({"id":"UaDlQM6tCpWOHHZv6g0szQ","type":"offline_recovery",)"
    R"("wrappedKey":"GE-DtWJAg54w5eobLKSwtIh4dKuS7s0Ne_6wSqaWyEFcCD5zasfsa9FMvw7lSxKs","nonce":"yad74bi1qTcFHf-X",)"
    R"("kdf":"hmac-sha256-v1"}],"serviceNote":"kept"})";
// The 43 characters hold 32 bytes. This text belongs to the offline slot above and cannot be
// regenerated separately from it.
const char* GOLDEN_RECOVERY_KEY = "S1nVxrwLbKEWA_LlTym-089R98Hhn6s-HtAUhPqdEZE";
// A wrong password, a wrong recovery key and altered sealed data all give this one message, so the
// caller cannot tell them apart.
const std::string NOT_ACCEPTED = "That vault unlock factor was not accepted";

// Parses the text again on each call, so a test may change its envelope freely. EXPECT is used
// because GoogleTest's ASSERT macros need a function returning void.
MasterKeyEnvelope golden_envelope() {
    auto envelope = parse_vault_envelope(GOLDEN_ENVELOPE);
    EXPECT_TRUE(envelope.has_value());
    return *envelope;
}

// The recovery key does not wrap the master key directly: its text is decoded first, then a slot
// key is derived from it. open_vault_slot and seal_vault_slot take that derived key.
VaultKey golden_offline_key() {
    return offline_slot_key(*parse_recovery_key(GOLDEN_RECOVERY_KEY));
}

TEST(VaultSlots, GoldenEnvelopeOpensWithItsPasswordAndItsRecoveryKey) {
    MasterKeyEnvelope envelope = golden_envelope();
    auto by_password = open_password_slot(envelope, GOLDEN_PASSWORD);
    ASSERT_TRUE(by_password.has_value()) << by_password.error().full_text();
    // Both slots wrap the same master key, so either factor must yield counting_key(0).
    EXPECT_EQ(*by_password, counting_key(0));
    auto by_recovery_key = open_offline_recovery_slot(envelope, GOLDEN_RECOVERY_KEY);
    ASSERT_TRUE(by_recovery_key.has_value()) << by_recovery_key.error().full_text();
    EXPECT_EQ(*by_recovery_key, counting_key(0));
}

TEST(VaultSlots, CreatedEnvelopeRoundTripsThroughItsTextAndRefusesWrongFactors) {
    VaultKey master_key = counting_key(7);
    // The non-ASCII letter sends multi-byte text through the derivation; the plain "password"
    // tried at the end must not be treated as equal to it.
    auto created = create_vault_envelope(master_key, "pässword");
    ASSERT_TRUE(created.has_value());
    const MasterKeyEnvelope& envelope = created->envelope;
    EXPECT_EQ(envelope.version, 1u);
    EXPECT_EQ(envelope.revision, 1u);
    EXPECT_EQ(envelope.key_id, vault_key_id(master_key));
    ASSERT_EQ(envelope.slots.size(), 2u);
    EXPECT_EQ(envelope.slots[0].type, "password");
    EXPECT_EQ(envelope.slots[0].kdf, "argon2id-v1");
    EXPECT_EQ(envelope.slots[0].kdf_params, fixed_password_kdf_params());
    // 22 unpadded base64url characters are 16 bytes, for the salt and for the slot IDs below.
    EXPECT_EQ(envelope.slots[0].salt->size(), 22u);
    EXPECT_EQ(envelope.slots[1].type, "offline_recovery");
    EXPECT_EQ(envelope.slots[1].kdf, "hmac-sha256-v1");
    EXPECT_FALSE(envelope.slots[1].kdf_params.has_value());
    EXPECT_FALSE(envelope.slots[1].salt.has_value());
    for (const MasterKeySlot& slot : envelope.slots) {
        EXPECT_EQ(slot.id.size(), 22u);
        // 64 characters are 48 bytes, the 32-byte master key followed by a 16-byte tag; the
        // nonce's 16 characters are 12 bytes.
        EXPECT_EQ(slot.wrapped_key.size(), 64u);
        EXPECT_EQ(slot.nonce.size(), 16u);
    }
    EXPECT_EQ(created->recovery_key.view().size(), 43u);

    auto text = serialize_vault_envelope(envelope);
    ASSERT_TRUE(text.has_value());
    auto read_back = parse_vault_envelope(*text);
    ASSERT_TRUE(read_back.has_value());
    // Compares whole envelopes, so a field lost or altered on the way through the text fails here
    // even if both slots would still open.
    EXPECT_EQ(*read_back, envelope);

    EXPECT_EQ(*open_password_slot(*read_back, "pässword"), master_key);
    EXPECT_EQ(*open_offline_recovery_slot(*read_back, created->recovery_key.view()), master_key);
    EXPECT_EQ(error_of(open_password_slot(*read_back, "password")), NOT_ACCEPTED);
    // The golden key is well formed but belongs to another envelope, so the refusal comes from
    // decryption and not from reading the key text.
    EXPECT_EQ(error_of(open_offline_recovery_slot(*read_back, GOLDEN_RECOVERY_KEY)), NOT_ACCEPTED);
}

TEST(VaultSlots, EveryEnvelopeDrawsFreshRandomness) {
    auto first = create_vault_envelope(counting_key(0), GOLDEN_PASSWORD);
    auto second = create_vault_envelope(counting_key(0), GOLDEN_PASSWORD);
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_NE(first->recovery_key.view(), second->recovery_key.view());
    // The key ID is derived from the master key, so it is the one value here that must repeat;
    // IDs, nonces, the salt and the recovery key are drawn anew.
    EXPECT_EQ(first->envelope.key_id, second->envelope.key_id);
    EXPECT_NE(first->envelope.slots[0].salt, second->envelope.slots[0].salt);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_NE(first->envelope.slots[i].id, second->envelope.slots[i].id);
        EXPECT_NE(first->envelope.slots[i].nonce, second->envelope.slots[i].nonce);
        EXPECT_NE(first->envelope.slots[i].wrapped_key, second->envelope.slots[i].wrapped_key);
    }
}

// One change to the golden envelope or to its offline slot, then the slot is opened with the right key.
struct SlotChange {
    const char* name;
    std::function<void(MasterKeyEnvelope&, MasterKeySlot&)> change;
    std::string expected; // empty: it still opens

    friend void PrintTo(const SlotChange& c, std::ostream* os) { *os << c.name; }
};

class VaultSlotOpening : public ::testing::TestWithParam<SlotChange> {};

// The slot is copied out of the envelope and passed separately. A case that alters just the copy
// leaves the envelope valid, so its failure comes from opening the slot and not from the envelope
// check.
TEST_P(VaultSlotOpening, OnlyTheUntouchedSlotOpens) {
    MasterKeyEnvelope envelope = golden_envelope();
    MasterKeySlot slot = envelope.slots[1];
    GetParam().change(envelope, slot);
    auto opened = open_vault_slot(envelope, slot, golden_offline_key());
    if (GetParam().expected.empty()) {
        ASSERT_TRUE(opened.has_value()) << opened.error().full_text();
        EXPECT_EQ(*opened, counting_key(0));
    } else {
        EXPECT_EQ(error_of(opened), GetParam().expected);
    }
}

// Flips one bit and encodes again, which keeps the text valid base64url of the same length. The
// change therefore gets past the decoding and length checks and is caught by decryption. The text
// must decode to at least one byte.
void flip_first_byte(std::string& base64url_text) {
    auto bytes = *base64url_decode(base64url_text);
    bytes[0] ^= 0x01;
    base64url_text = base64url_encode(bytes);
}

// Key ID, slot ID, type, KDF name, parameters and salt are part of the associated data, so
// changing one makes authentication fail even with the right key. The Tag case swaps the last
// character: 64 characters fill 48 bytes with no spare bits, so the final tag byte really changes.
// A nonce of 12 characters decodes to 9 bytes and is refused for its length before decryption.
INSTANTIATE_TEST_SUITE_P(
    Changes, VaultSlotOpening,
    ::testing::Values(
        SlotChange{"Untouched", [](auto&, auto&) {}, ""},
        SlotChange{"UnknownMembersAreNotBound",
                   [](auto& e, auto& s) {
                       // Extra members are outside the associated data, so a service may add them
                       // to the envelope or the slot without locking it.
                       e.extra["addedByService"] = 1;
                       s.extra["addedByService"] = 2;
                   },
                   ""},
        SlotChange{"EnvelopeKeyId", [](auto& e, auto&) { e.key_id = "sXhsps3gP7D9FZrWqPNfaHL3"; }, NOT_ACCEPTED},
        SlotChange{"SlotId", [](auto&, auto& s) { s.id = "VaDlQM6tCpWOHHZv6g0szQ"; }, NOT_ACCEPTED},
        SlotChange{"SlotType", [](auto&, auto& s) { s.type = "trusted_device"; }, NOT_ACCEPTED},
        SlotChange{"Kdf", [](auto&, auto& s) { s.kdf = "hmac-sha256-v2"; }, NOT_ACCEPTED},
        SlotChange{"KdfParamsAdded", [](auto&, auto& s) { s.kdf_params = fixed_password_kdf_params(); }, NOT_ACCEPTED},
        SlotChange{"SaltAdded", [](auto&, auto& s) { s.salt = "c2FsdA"; }, NOT_ACCEPTED},
        SlotChange{"Nonce", [](auto&, auto& s) { flip_first_byte(s.nonce); }, NOT_ACCEPTED},
        SlotChange{"Ciphertext", [](auto&, auto& s) { flip_first_byte(s.wrapped_key); }, NOT_ACCEPTED},
        SlotChange{"Tag", [](auto&, auto& s) { s.wrapped_key.back() = s.wrapped_key.back() == 's' ? 'c' : 's'; },
                   NOT_ACCEPTED},
        SlotChange{"EnvelopeCheckedFirst",
                   [](auto& e, auto& s) {
                       // Both the version and the nonce are bad; the version message shows that
                       // the envelope is checked before the slot is decoded.
                       e.version = 2;
                       s.nonce = "!";
                   },
                   "Unsupported vault envelope version 2"},
        SlotChange{"NonceNotBase64url", [](auto&, auto& s) { s.nonce = "yad74bi1qTcFHf+X"; },
                   "Vault slot nonce is not valid base64url"},
        SlotChange{"NonceOf9Bytes", [](auto&, auto& s) { s.nonce = "yad74bi1qTcF"; },
                   "Vault slot nonce has an invalid length"},
        SlotChange{"CiphertextNotBase64url", [](auto&, auto& s) { s.wrapped_key.back() = '='; },
                   "Vault slot ciphertext is not valid base64url"},
        SlotChange{"WrapsSixteenBytes",
                   [](auto& e, auto& s) {
                       std::vector<std::uint8_t> nonce(12, 0);
                       // Built from the same fields the opener will use, so the slot authenticates
                       // and the plaintext length is left as the sole reason to refuse it.
                       std::string ad =
                           vault_slot_associated_data(1, e.key_id, s.id, s.type, s.kdf, s.kdf_params, s.salt);
                       // Seals just the first 16 bytes of the key. With the tag that is 32 bytes,
                       // and opening gives back 16 where 32 are required.
                       auto sealed =
                           aes_gcm_seal(golden_offline_key(), nonce, counting_key(0).bytes().first(16), text_bytes(ad));
                       s.nonce = base64url_encode(nonce);
                       s.wrapped_key = base64url_encode(*sealed);
                   },
                   "Unwrapped master key has wrong length: 16"},
        SlotChange{"WrapsAnotherKeyUnderThisKeyId",
                   [](auto& e, auto& s) {
                       // Seals a different master key with the right slot key and under the
                       // envelope's own key ID. Decryption succeeds and yields 32 bytes; the
                       // mismatch appears when the ID derived from the opened key is compared with
                       // the envelope's.
                       s = *seal_vault_slot(counting_key(1), golden_offline_key(), e.key_id, "offline_recovery",
                                            "hmac-sha256-v1", std::nullopt, std::nullopt);
                       e.slots[1] = s;
                   },
                   "Vault key ID mismatch; the envelope may have been changed"}),
    [](const auto& info) { return std::string(info.param.name); });

// The password slot's own checks; all but the last run before any derivation.
struct PasswordSlotCase {
    const char* name;
    std::function<void(MasterKeyEnvelope&)> change;
    std::string expected;

    friend void PrintTo(const PasswordSlotCase& c, std::ostream* os) { *os << c.name; }
};

class PasswordSlotChecks : public ::testing::TestWithParam<PasswordSlotCase> {};

// The password is the correct one throughout, so a refusal can come only from the change made to
// the envelope.
TEST_P(PasswordSlotChecks, RefuseBeforeDeriving) {
    MasterKeyEnvelope envelope = golden_envelope();
    GetParam().change(envelope);
    EXPECT_EQ(error_of(open_password_slot(envelope, GOLDEN_PASSWORD)), GetParam().expected);
}

// The password slot is looked up before the envelope is checked: with its type changed, the
// message is the missing password slot and not the one-of-each rule. KDF parameters must equal the
// fixed set exactly, so even a stronger memory setting of 65536 is refused. In the salt cases, 20
// characters decode to 15 bytes, one short of the 16 a salt needs.
INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordSlotChecks,
    ::testing::Values(PasswordSlotCase{"NoPasswordSlot", [](auto& e) { e.slots[0].type = "webauthn_prf"; },
                                       "Vault envelope has no password slot"},
                      PasswordSlotCase{"OtherKdf", [](auto& e) { e.slots[0].kdf = "argon2id-v2"; },
                                       "Unsupported password slot KDF"},
                      PasswordSlotCase{"MoreMemory", [](auto& e) { e.slots[0].kdf_params->memory_kib = 65536; },
                                       "Unsupported password slot KDF parameters"},
                      PasswordSlotCase{"OtherAlgorithm", [](auto& e) { e.slots[0].kdf_params->algorithm = "argon2i"; },
                                       "Unsupported password slot KDF parameters"},
                      PasswordSlotCase{"NoKdfParams", [](auto& e) { e.slots[0].kdf_params.reset(); },
                                       "Unsupported password slot KDF parameters"},
                      PasswordSlotCase{"NoSalt", [](auto& e) { e.slots[0].salt.reset(); }, "Password slot has no salt"},
                      PasswordSlotCase{"SaltNotBase64url", [](auto& e) { e.slots[0].salt = "r56zqUgwFF4tR10aXnVAR="; },
                                       "Password slot salt is not valid base64url"},
                      PasswordSlotCase{"SaltOf15Bytes", [](auto& e) { e.slots[0].salt = "r54zyWsmZO2xM69hJbBD"; },
                                       "Password slot salt has an invalid length"},
                      PasswordSlotCase{"SecondPasswordSlotFailsTheCheckAfterDeriving",
                                       [](auto& e) {
                                           // The first password slot passes its own checks and its
                                           // key is derived; the shared opening step then checks
                                           // the envelope and finds two. The copy needs a new ID,
                                           // or the duplicate-ID message would come first.
                                           MasterKeySlot second = e.slots[0];
                                           second.id = "second-password";
                                           e.slots.push_back(second);
                                       },
                                       "Vault envelope must contain one password and one offline recovery slot"}),
    [](const auto& info) { return std::string(info.param.name); });

struct OfflineSlotCase {
    const char* name;
    std::function<void(MasterKeyEnvelope&)> change;
    std::string key_text;
    std::string expected; // empty: it opens

    friend void PrintTo(const OfflineSlotCase& c, std::ostream* os) { *os << c.name; }
};

class OfflineRecoverySlot : public ::testing::TestWithParam<OfflineSlotCase> {};

// A case breaks either the slot or the key text and leaves the other one good, so the message
// points to a single cause.
TEST_P(OfflineRecoverySlot, ChecksTheSlotThenTheKeyText) {
    MasterKeyEnvelope envelope = golden_envelope();
    GetParam().change(envelope);
    auto opened = open_offline_recovery_slot(envelope, GetParam().key_text);
    if (GetParam().expected.empty()) {
        ASSERT_TRUE(opened.has_value()) << opened.error().full_text();
        EXPECT_EQ(*opened, counting_key(0));
    } else {
        EXPECT_EQ(error_of(opened), GetParam().expected);
    }
}

// A salt or parameters on this slot are refused by name here, whereas open_vault_slot would report
// an unaccepted factor. ShortKey keeps 41 characters and adds "Q": 42 characters carry 252 bits,
// which is 31 bytes and four spare bits, and "Q" leaves those spare bits zero. The pasted key
// shows that spaces, tabs, line breaks, a no-break space and an em space are dropped before
// decoding, while a trailing "=" is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, OfflineRecoverySlot,
    ::testing::Values(OfflineSlotCase{"NoOfflineSlot", [](auto& e) { e.slots[1].type = "trusted_device"; },
                                      GOLDEN_RECOVERY_KEY, "Vault envelope has no offline recovery slot"},
                      OfflineSlotCase{"OtherKdf", [](auto& e) { e.slots[1].kdf = "argon2id-v1"; }, GOLDEN_RECOVERY_KEY,
                                      "Unsupported offline recovery slot KDF"},
                      OfflineSlotCase{"CarriesASalt", [](auto& e) { e.slots[1].salt = "r54zyWsmZO2xM69hJbBDNA"; },
                                      GOLDEN_RECOVERY_KEY, "Offline recovery slot has unexpected KDF parameters"},
                      OfflineSlotCase{"CarriesKdfParams",
                                      [](auto& e) { e.slots[1].kdf_params = fixed_password_kdf_params(); },
                                      GOLDEN_RECOVERY_KEY, "Offline recovery slot has unexpected KDF parameters"},
                      OfflineSlotCase{"PaddedKey", [](auto&) {}, std::string(GOLDEN_RECOVERY_KEY) + "=",
                                      "Vault recovery key is not valid base64url"},
                      OfflineSlotCase{"ShortKey", [](auto&) {}, std::string(GOLDEN_RECOVERY_KEY).substr(0, 41) + "Q",
                                      "Vault recovery key must contain 256 bits (received 31 bytes)"},
                      OfflineSlotCase{"PastedInGroups", [](auto&) {},
                                      "S1nVx rwLbK\tEWA_L\nlTym-\r\n089R9\u00a08Hhn6\u2003s-HtA UhPqdEZE ", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplacePasswordSlot, PutsANewPasswordSlotFirstOneRevisionOnAndKeepsTheRest) {
    MasterKeyEnvelope envelope = golden_envelope();
    envelope.revision = 7;
    // A copy of the offline slot under another ID and type is enough, because replacing the
    // password does not open the other slots.
    MasterKeySlot other = envelope.slots[1];
    other.id = "webauthn-slot";
    other.type = "webauthn_prf";
    other.extra["credentialId"] = "abc";
    // The password slot sits in the middle, so the test can tell moving the new slot to the front
    // from replacing it in place.
    envelope.slots = {envelope.slots[1], envelope.slots[0], other};
    const MasterKeyEnvelope before = envelope;

    auto next = replace_password_slot(envelope, counting_key(0), "new password");
    ASSERT_TRUE(next.has_value()) << next.error().full_text();
    // The input envelope must stay as it was; the result is a separate envelope.
    EXPECT_EQ(envelope, before);
    EXPECT_EQ(next->revision, 8u);
    EXPECT_EQ(next->key_id, envelope.key_id);
    EXPECT_EQ(next->extra, envelope.extra);
    ASSERT_EQ(next->slots.size(), 3u);
    EXPECT_EQ(next->slots[0].type, "password");
    EXPECT_NE(next->slots[0].id, before.slots[1].id);
    // The remaining slots move up around the removed one in their old order: offline recovery,
    // then webauthn, including its extra credentialId.
    EXPECT_EQ(next->slots[1], before.slots[0]);
    EXPECT_EQ(next->slots[2], before.slots[2]);

    EXPECT_EQ(*open_password_slot(*next, "new password"), counting_key(0));
    EXPECT_EQ(error_of(open_password_slot(*next, GOLDEN_PASSWORD)), NOT_ACCEPTED);
    // This slot was sealed at revision 1 and still opens at revision 8, so the revision is not
    // bound into the slot. If it were, each password change would lock the slots that are carried
    // over.
    EXPECT_EQ(*open_offline_recovery_slot(*next, GOLDEN_RECOVERY_KEY), counting_key(0));
}

TEST(ReplacePasswordSlot, RefusesAnotherKeyAnInvalidEnvelopeAndTheLastRevision) {
    MasterKeyEnvelope envelope = golden_envelope();
    // The master key is matched against the envelope's key ID first, since a password slot made
    // for another key would not open under that ID.
    EXPECT_EQ(error_of(replace_password_slot(envelope, counting_key(1), "new")),
              "Trusted device key does not match this vault envelope");

    MasterKeyEnvelope broken = envelope;
    // "short" breaks the length rule and also differs from the key's ID. The message shows that
    // the envelope check runs before the two IDs are compared.
    broken.key_id = "short";
    EXPECT_EQ(error_of(replace_password_slot(broken, counting_key(0), "new")), "Vault envelope key ID is invalid");

    MasterKeyEnvelope last = envelope;
    // An envelope at the highest revision is valid in itself, but a replacement would need the
    // next number, which is out of range, so the call fails instead of wrapping or reusing the
    // revision.
    last.revision = VAULT_ENVELOPE_MAX_REVISION;
    EXPECT_EQ(error_of(replace_password_slot(last, counting_key(0), "new")),
              "Vault envelope has invalid revision or slot count");
}

} // namespace
} // namespace hoardline
