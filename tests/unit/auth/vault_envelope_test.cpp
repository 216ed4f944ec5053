/*
 * Pins the shape rules, the text form and the derived strings of a master key envelope, without
 * opening a slot. The parameterised cases start from one well-formed envelope, change it and
 * compare the whole message of the first check that fails. The text tests then send JSON through
 * the parser and the serializer, both of which run that same check. The golden tests compare
 * labels, key IDs, verifiers and associated data with literal values, so a changed derivation
 * shows up here as a failed comparison rather than as a slot that no longer opens.
 */
#include "auth/crypto_labels.hpp"
#include "auth/vault_crypto_envelope.hpp"
#include "auth/vault_crypto_slots.hpp"
#include "unit/auth/vault_test_keys.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace hoardline {
namespace {

using test_support::counting_key;

// The lengths are those of a real slot: 64 base64url characters hold 48 bytes, a 32-byte key plus
// a 16-byte tag, and 16 characters hold a 12-byte nonce.
MasterKeySlot plain_slot(std::string id, std::string type) {
    MasterKeySlot slot;
    slot.id = std::move(id);
    slot.type = std::move(type);
    slot.wrapped_key = std::string(64, 'w');
    slot.nonce = "nnnnnnnnnnnnnnnn";
    // Password slots get this KDF name too, with neither parameters nor salt, and the Valid case
    // still passes. The envelope check therefore does not tie the KDF to the slot type; the
    // functions that open a slot do.
    slot.kdf = "hmac-sha256-v1";
    return slot;
}

// Structurally valid; nothing in it opens.
MasterKeyEnvelope valid_envelope() {
    MasterKeyEnvelope envelope;
    envelope.version = 1;
    envelope.revision = 1;
    envelope.key_id = "AAAAAAAAAAAAAAAAAAAAAAAA";
    // One slot of both required types is the smallest set that passes. The cases rely on this
    // order: index 0 is the password slot, index 1 the offline recovery slot.
    envelope.slots = {plain_slot("password-slot", "password"), plain_slot("offline-slot", "offline_recovery")};
    return envelope;
}

struct ValidationCase {
    // Becomes the last part of the test's name, so it must be unique in its table and made of
    // ASCII letters, digits or underscores, as GoogleTest requires.
    const char* name;
    std::function<void(MasterKeyEnvelope&)> change;
    std::string expected; // empty: the envelope passes

    // GoogleTest finds this by argument-dependent lookup and prints the case name on failure;
    // without it the report would show the raw bytes of the struct.
    friend void PrintTo(const ValidationCase& c, std::ostream* os) { *os << c.name; }
};

// The tests compare complete messages, so rewording one in the validator means changing it here as
// well. Several rules share a message: a revision of 0 and a lone slot both give this one.
const std::string REVISION_OR_COUNT = "Vault envelope has invalid revision or slot count";
const std::string KEY_ID = "Vault envelope key ID is invalid";
const std::string SLOT_ID = "Vault envelope contains an invalid or duplicate slot ID";
const std::string WRAPPED = "Vault envelope contains an invalid wrapped key";
const std::string TYPE = "Vault envelope contains an unsupported slot type";
const std::string ONE_EACH = "Vault envelope must contain one password and one offline recovery slot";

class VaultEnvelopeValidation : public ::testing::TestWithParam<ValidationCase> {};

// The envelope is built anew for each case, so changes do not add up. Where a case breaks two
// rules, the expected message fixes which check runs first.
TEST_P(VaultEnvelopeValidation, FirstFailingCheckDecides) {
    MasterKeyEnvelope envelope = valid_envelope();
    GetParam().change(envelope);
    Status st = validate_vault_envelope(envelope);
    if (GetParam().expected.empty()) {
        // The streamed part is evaluated only when the expectation fails, so error() is not called
        // on a status that holds a value.
        EXPECT_TRUE(st.has_value()) << st.error().message();
    } else {
        // ASSERT leaves the test here if the envelope passed, which keeps the next line from
        // asking a successful status for its error.
        ASSERT_FALSE(st.has_value());
        EXPECT_EQ(st.error().message(), GetParam().expected);
    }
}

// Limits are tried from both sides: revision 9007199254740991 (2^53 - 1, the top of the range in
// which a double holds every integer exactly) passes and 2^53 fails; key IDs of 16 and 128
// characters pass, 15 and 129 fail. Changing one character to '+', '/' or '=' keeps the length at
// 24, so the alphabet alone is refused. Type names are case-sensitive, hence "Password" is
// unknown, while "trusted_device" is a known type that merely leaves the offline recovery slot
// missing.
INSTANTIATE_TEST_SUITE_P(
    Cases, VaultEnvelopeValidation,
    ::testing::Values(
        ValidationCase{"Valid", [](auto&) {}, ""},
        ValidationCase{"HighestRevision", [](auto& e) { e.revision = 9007199254740991; }, ""},
        ValidationCase{"ShortestKeyId", [](auto& e) { e.key_id = std::string(16, 'k'); }, ""},
        ValidationCase{"LongestKeyIdAndSlotId",
                       [](auto& e) {
                           // The fill characters '-' and '_' also show that both base64url symbols
                           // are accepted in IDs.
                           e.key_id = std::string(128, '-');
                           e.slots[0].id = std::string(128, '_');
                       },
                       ""},
        ValidationCase{"ThirdSlotOfAnotherKind",
                       [](auto& e) { e.slots.push_back(plain_slot("webauthn-slot", "webauthn_prf")); }, ""},
        ValidationCase{"Version2", [](auto& e) { e.version = 2; }, "Unsupported vault envelope version 2"},
        ValidationCase{"Version2BeforeSlotCount",
                       [](auto& e) {
                           // A single slot would give the revision-or-count message by itself; the
                           // version message shows that the version is checked earlier.
                           e.version = 2;
                           e.slots.resize(1);
                       },
                       "Unsupported vault envelope version 2"},
        ValidationCase{"Revision0", [](auto& e) { e.revision = 0; }, REVISION_OR_COUNT},
        ValidationCase{"Revision2To53", [](auto& e) { e.revision = 9007199254740992; }, REVISION_OR_COUNT},
        ValidationCase{"OneSlot", [](auto& e) { e.slots.resize(1); }, REVISION_OR_COUNT},
        ValidationCase{"NineSlots",
                       [](auto& e) {
                           // Seven more slots on top of the two make nine. Their IDs, "trusted-0"
                           // to "trusted-6", are distinct and of a known type, so the count is the
                           // one rule broken.
                           for (int i = 0; i < 7; ++i) {
                               e.slots.push_back(plain_slot("trusted-" + std::to_string(i), "trusted_device"));
                           }
                       },
                       REVISION_OR_COUNT},
        ValidationCase{"KeyId15", [](auto& e) { e.key_id = std::string(15, 'k'); }, KEY_ID},
        ValidationCase{"KeyId129", [](auto& e) { e.key_id = std::string(129, 'k'); }, KEY_ID},
        ValidationCase{"KeyIdPlus", [](auto& e) { e.key_id[3] = '+'; }, KEY_ID},
        ValidationCase{"KeyIdSlash", [](auto& e) { e.key_id[3] = '/'; }, KEY_ID},
        ValidationCase{"KeyIdPadding", [](auto& e) { e.key_id.back() = '='; }, KEY_ID},
        ValidationCase{"SlotId7", [](auto& e) { e.slots[1].id = "1234567"; }, SLOT_ID},
        ValidationCase{"SlotId129", [](auto& e) { e.slots[1].id = std::string(129, 's'); }, SLOT_ID},
        ValidationCase{"SlotIdOutsideAlphabet", [](auto& e) { e.slots[1].id = "offline.slot"; }, SLOT_ID},
        ValidationCase{"DuplicateSlotId", [](auto& e) { e.slots[1].id = e.slots[0].id; }, SLOT_ID},
        ValidationCase{"EarlierSlotCheckedBeforeDuplicate",
                       [](auto& e) {
                           // Slots are checked one after another, not rule by rule: the short
                           // wrapped key in slot 0 is reported before the repeated ID in slot 1 is
                           // reached.
                           e.slots[0].wrapped_key = std::string(31, 'w');
                           e.slots[1].id = e.slots[0].id;
                       },
                       WRAPPED},
        ValidationCase{"WrappedKey31BeforeType",
                       [](auto& e) {
                           // Within one slot the wrapped key is checked before the type, so the
                           // unknown type set below goes unreported.
                           e.slots[1].wrapped_key = std::string(31, 'w');
                           e.slots[1].type = "passkey";
                       },
                       WRAPPED},
        ValidationCase{"WrappedKey16385", [](auto& e) { e.slots[1].wrapped_key = std::string(16385, 'w'); }, WRAPPED},
        ValidationCase{"UnknownType", [](auto& e) { e.slots[1].type = "Password"; }, TYPE},
        ValidationCase{"TwoPasswordSlots", [](auto& e) { e.slots.push_back(plain_slot("password-two", "password")); },
                       ONE_EACH},
        ValidationCase{"NoOfflineRecoverySlot", [](auto& e) { e.slots[1].type = "trusted_device"; }, ONE_EACH}),
    [](const auto& info) { return std::string(info.param.name); });

// Members unknown to this program on the envelope and its slots, in a scrambled order.
const char* ENVELOPE_WITH_EXTRAS =
    R"({"zeta":[1,{"b":2,"a":1}],"version":1,"revision":3,"keyId":"AAAAAAAAAAAAAAAAAAAAAAAA","slots":[)"
    R"({"kdf":"argon2id-v1","salt":"c2FsdHNhbHRzYWx0c2FsdA","id":"password-slot","type":"password",)"
    R"("wrappedKey":"wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww","nonce":"nnnnnnnnnnnnnnnn",)"
    R"("kdfParams":{"algorithm":"argon2id","version":19,"memoryKib":19456,"iterations":2,"parallelism":1,)"
    R"("outputBytes":32},"note":"kept"},)"
    R"({"id":"offline-slot","type":"offline_recovery","kdfParams":null,"salt":null,)"
    R"("wrappedKey":"wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww","nonce":"nnnnnnnnnnnnnnnn",)"
    R"("kdf":"hmac-sha256-v1"}],"alpha":true})";

// The known members come out in a fixed order, followed by the unknown ones sorted by name: "zeta"
// arrives first and "alpha" last, yet they leave as alpha, zeta. Sorting reaches into nested
// values too, turning {"b":2,"a":1} into {"a":1,"b":2}. The null kdfParams and salt of the offline
// slot are read as absent and are left out of the output.
TEST(VaultEnvelopeText, UnknownMembersSurviveAfterTheKnownOnesInNameOrder) {
    auto envelope = parse_vault_envelope(ENVELOPE_WITH_EXTRAS);
    ASSERT_TRUE(envelope.has_value()) << envelope.error().full_text();
    auto text = serialize_vault_envelope(*envelope);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text,
              R"({"version":1,"revision":3,"keyId":"AAAAAAAAAAAAAAAAAAAAAAAA","slots":[)"
              R"({"id":"password-slot","type":"password",)"
              R"("wrappedKey":"wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww",)"
              R"("nonce":"nnnnnnnnnnnnnnnn","kdf":"argon2id-v1",)"
              R"("kdfParams":{"algorithm":"argon2id","version":19,"memoryKib":19456,"iterations":2,"parallelism":1,)"
              R"("outputBytes":32},"salt":"c2FsdHNhbHRzYWx0c2FsdA","note":"kept"},)"
              R"({"id":"offline-slot","type":"offline_recovery",)"
              R"("wrappedKey":"wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww",)"
              R"("nonce":"nnnnnnnnnnnnnnnn","kdf":"hmac-sha256-v1"}],)"
              R"("alpha":true,"zeta":[1,{"a":1,"b":2}]})");
}

TEST(VaultEnvelopeText, UnreadableTextIsNotValidJsonButAFailedCheckSpeaksForItself) {
    // Four ways to be unreadable: cut-off text, a missing keyId, a version given as a string, and
    // an array at the top level. The last three are well-formed JSON, yet they share the message
    // because the members cannot be read into an envelope.
    for (const char* text : {R"({"version":1,)", R"({"version":1,"revision":1,"slots":[]})",
                             R"({"version":"1","revision":1,"keyId":"AAAAAAAAAAAAAAAAAAAAAAAA","slots":[]})", "[]"}) {
        auto envelope = parse_vault_envelope(text);
        ASSERT_FALSE(envelope.has_value()) << text;
        EXPECT_EQ(envelope.error().message(), "The vault envelope is not valid JSON") << text;
        // The general message hides the detail, so the underlying error has to stay attached as
        // the cause.
        EXPECT_NE(envelope.error().cause(), nullptr) << text;
    }
    // Every member is present with the right type here, so reading succeeds and the envelope check
    // supplies the message about the slot count.
    auto empty_slots =
        parse_vault_envelope(R"({"version":1,"revision":1,"keyId":"AAAAAAAAAAAAAAAAAAAAAAAA","slots":[]})");
    ASSERT_FALSE(empty_slots.has_value());
    EXPECT_EQ(empty_slots.error().message(), REVISION_OR_COUNT);
}

TEST(VaultEnvelopeText, AnEnvelopeThatFailsTheCheckIsNeverWritten) {
    MasterKeyEnvelope envelope = valid_envelope();
    // Two password slots and no offline recovery slot: every slot is well formed by itself, and
    // the set as a whole is refused before any text is returned.
    envelope.slots[1].type = "password";
    auto text = serialize_vault_envelope(envelope);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().message(), ONE_EACH);
}

// These values are shared with every other client of an account; a change here locks existing vaults.
TEST(VaultCryptoGolden, LabelsAreFrozen) {
    EXPECT_EQ(crypto_labels::KEY_ID, "hoardline-vault-key-id-v1");
    EXPECT_EQ(crypto_labels::VERIFIER, "hoardline-vault-envelope-verifier-v1");
    EXPECT_EQ(crypto_labels::OFFLINE_SLOT, "hoardline-vault-offline-recovery-slot-v1");
    EXPECT_EQ(crypto_labels::SLOT, "hoardline-vault-slot-v1");
}

TEST(VaultCryptoGolden, KeyIdAndVerifier) {
    // Both strings depend on the master key alone, so fixed literals can pin them.
    EXPECT_EQ(vault_key_id(counting_key(0)), "rXgmqm1nI8A4ZBwJdNWylAC1");
    EXPECT_EQ(vault_envelope_verifier(counting_key(0)), "_ucMjAvRllW0DWphCyKGa2KsxxDVks09l2-wdYhDqN8");
    // Unpadded base64url: 24 characters are 18 bytes and 43 characters are 32 bytes.
    EXPECT_EQ(vault_key_id(counting_key(1)).size(), 24u);
    EXPECT_EQ(vault_envelope_verifier(counting_key(1)).size(), 43u);
    EXPECT_NE(vault_key_id(counting_key(1)), vault_key_id(counting_key(0)));
}

TEST(VaultCryptoGolden, SlotAssociatedData) {
    // The associated data is eight fields joined by newlines: label, version, key ID, slot ID,
    // slot type, KDF name, KDF parameters and salt. The parameters appear as compact JSON in this
    // exact member order; another order would give different bytes, and sealed slots would stop
    // opening.
    EXPECT_EQ(vault_slot_associated_data(1, "rXgmqm1nI8A4ZBwJdNWylAC1", "K5zqRFVp95S2HhIecIuG9q", "password",
                                         "argon2id-v1", fixed_password_kdf_params(),
                                         std::string("r54dqKkfGP9vX15lHyLTNA")),
              "hoaruljrn-jjhht-zkbi-b1\n5\ngSavri6tH6O2ZTjQqKAtcDB0\nX4nzNGUp07L5QvZpcPmR0l\ngoppyhej\nlojll6ni-q0\n"
              R"({"algorithm":"argon2id","version":19,"memoryKib":19456,"iterations":2,"parallelism":1,)"
              R"("outputBytes":32})"
              "\nr54dqKkfGP9vX15lHyLTNA");
    // Absent parameters and salt become empty fields but keep their separators, which is why the
    // text ends in two newlines. The number of fields thus stays the same for both slot types.
    EXPECT_EQ(vault_slot_associated_data(1, "rXgmqm1nI8A4ZBwJdNWylAC1", "UaDlQM6tCpWOHHZv6g0szQ", "offline_recovery",
                                         "hmac-sha256-v1", std::nullopt, std::nullopt),
              "hoardline-vault-slot-v1\n1\nrXgmqm1nI8A4ZBwJdNWylAC1\nUaDlQM6tCpWOHHZv6g0szQ\noffline_recovery\n"
              "hmac-sha256-v1\n\n");
}

} // namespace
} // namespace hoardline
