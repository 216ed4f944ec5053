/*
 * Pins down how a master key envelope is read from JSON text and written back, and how the reply
 * to an envelope write is read. The round-trip cases compare exact output text, so key order,
 * spacing and the handling of unknown keys all count as part of the format. The refusal cases feed
 * one malformed text each and expect a particular error message. Shared string constants and a
 * small builder assemble the inputs, so a change to one of those pieces alters several cases at
 * once.
 */
#include "common/json_writer.hpp"
#include "record_cases.hpp"
#include "records/master_key_envelope.hpp"

namespace hoardline {
namespace {

using record_cases::CaseName;
using record_cases::expect_read;
using record_cases::ReadCase;
using record_cases::RoundTripCase;

// Serves both as the expected output of the parameter writer and as a piece of larger envelopes,
// so its key order and lack of spaces must match what the writer emits. It has to stand above
// PASSWORD_SLOT, which copies it during static initialization in order of definition.
const std::string KDF =
    R"({"algorithm":"argon2id","version":19,"memoryKib":19456,"iterations":2,"parallelism":1,"outputBytes":32})";
// Keys are already in the order the writer uses, with kdfParams and then salt last, so the same
// text can stand as input and as expected output.
const std::string PASSWORD_SLOT = R"({"id":"c2xvdDE","type":"password","wrappedKey":"d2s","nonce":"bm9uY2U","kdf":)"
                                  R"("argon2id-v1","kdfParams":)" +
                                  KDF + R"(,"salt":"c2FsdA"})";
// Carries neither kdfParams nor salt, which shows that a slot without them is read and is written
// back without adding nulls.
const std::string RECOVERY_SLOT =
    R"({"id":"c2xvdDI","type":"offline_recovery","wrappedKey":"d2s","nonce":"bm9uY2U","kdf":"hmac-sha256-v1"})";

// Pastes raw JSON without checking it. An empty slots string gives an empty array, and several
// slots need their own commas between them. The tail lands after the closing bracket of the array,
// so a non-empty tail must begin with a comma, as in `,"policy":{"min":2}`.
std::string envelope_with(const std::string& slots, const std::string& tail = "") {
    return R"({"version":1,"revision":3,"keyId":"AAAAAAAAAAAAAAAAAAAAAAAA","slots":[)" + slots + "]" + tail + "}";
}

// Compares the text byte for byte, because an equal set of values in another key order would still
// be a different byte form. The six initializers follow the key order of KDF, so 19 is the
// version, 19456 the memoryKib and 32 the outputBytes.
TEST(KdfParamsWrite, HasTheFixedByteFormBoundIntoSlots) {
    const PasswordSlotKdfParams params{"argon2id", 19, 19456, 2, 1, 32};
    EXPECT_EQ(serialize_kdf_params(params), KDF);
}

using EnvelopeRoundTrip = testing::TestWithParam<RoundTripCase>;

// Goes through the record rather than comparing JSON trees, so anything the record does not hold
// disappears from the output. The assertion ends the test on a failed read, before the result is
// dereferenced.
TEST_P(EnvelopeRoundTrip, WritesBackWhatItRead) {
    const Result<MasterKeyEnvelope> envelope = deserialize_master_key_envelope(GetParam().input);
    ASSERT_TRUE(envelope.has_value()) << envelope.error().full_text();
    EXPECT_EQ(serialize_master_key_envelope(*envelope), GetParam().output);
}

// Known keys come out first in a fixed order, followed by unknown ones sorted by name: zeta,
// version, alpha becomes version, then revision, keyId, slots, alpha, zeta. Sorting also reaches
// inside a kept object, while array order stays. Unknown keys survive in the envelope and in slots
// but not in kdfParams, where "pepper" is dropped. Null kdfParams and salt are left out on
// writing. Parameters given as an array are written as an object. The last case uses 4294967295
// and 18446744073709551615, the largest 32-bit and 64-bit unsigned values, which a detour through
// double would not preserve for the revision.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnvelopeRoundTrip,
    testing::Values(
        RoundTripCase{"PasswordAndRecoverySlots", envelope_with(PASSWORD_SLOT + "," + RECOVERY_SLOT),
                      envelope_with(PASSWORD_SLOT + "," + RECOVERY_SLOT)},
        RoundTripCase{"SpacedInputWrittenCompact",
                      R"( { "version" : 1 , "revision" : 3 , "keyId" : "k" , )"
                      R"("slots" : [ ] } )",
                      R"({"version":1,"revision":3,"keyId":"k","slots":[]})"},
        RoundTripCase{"UnknownEnvelopeKeysKeptAfterSlotsSorted",
                      R"({"zeta":{"b":2,"a":[1.5,null]},"version":1,"alpha":true,"revision":3,)"
                      R"("keyId":"AAAAAAAAAAAAAAAAAAAAAAAA","slots":[]})",
                      envelope_with("", R"(,"alpha":true,"zeta":{"a":[1.5,null],"b":2})")},
        RoundTripCase{"UnknownSlotKeysKeptSorted",
                      envelope_with(R"({"wrappedKey":"w","yKey":1,"id":"i","nonce":"n","type":"t","kdf":"k",)"
                                    R"("bKey":"x"})"),
                      envelope_with(R"({"id":"i","type":"t","wrappedKey":"w","nonce":"n","kdf":"k",)"
                                    R"("bKey":"x","yKey":1})")},
        RoundTripCase{"NullParamsAndSaltLeftOut",
                      envelope_with(R"({"id":"i","type":"t","wrappedKey":"w","nonce":"n","kdf":"k",)"
                                    R"("kdfParams":null,"salt":null})"),
                      envelope_with(R"({"id":"i","type":"t","wrappedKey":"w","nonce":"n","kdf":"k"})")},
        RoundTripCase{"UnknownParamsKeyLost",
                      envelope_with(R"({"id":"i","type":"any","wrappedKey":"w","nonce":"n","kdf":"new-kdf",)"
                                    R"("kdfParams":{"algorithm":"a","version":1,"memoryKib":2,"iterations":3,)"
                                    R"("parallelism":4,"outputBytes":5,"pepper":"p"}})"),
                      envelope_with(R"({"id":"i","type":"any","wrappedKey":"w","nonce":"n","kdf":"new-kdf",)"
                                    R"("kdfParams":{"algorithm":"a","version":1,"memoryKib":2,"iterations":3,)"
                                    R"("parallelism":4,"outputBytes":5}})")},
        RoundTripCase{
            "ParamsInPositionalForm",
            envelope_with(R"({"id":"i","type":"t","wrappedKey":"w","nonce":"n","kdf":"k",)"
                          R"("kdfParams":["argon2id",19,19456,2,1,32]})"),
            envelope_with(R"({"id":"i","type":"t","wrappedKey":"w","nonce":"n","kdf":"k","kdfParams":)" + KDF + "}")},
        RoundTripCase{"LargestRevision",
                      R"({"version":4294967295,"revision":18446744073709551615,"keyId":"k","slots":[]})",
                      R"({"version":4294967295,"revision":18446744073709551615,"keyId":"k","slots":[]})"}),
    CaseName{});

// Editing the record must not disturb the unknown keys it carries. Here "note" stays with slot "a"
// and "policy" with the envelope, although the revision changes and another slot is removed.
TEST(EnvelopeWrite, ChangedEnvelopeKeepsUnknownKeysOfSurvivingSlots) {
    Result<MasterKeyEnvelope> envelope = deserialize_master_key_envelope(
        envelope_with(R"({"id":"a","type":"t","wrappedKey":"w","nonce":"n","kdf":"k","note":"keep"},)" + RECOVERY_SLOT,
                      R"(,"policy":{"min":2})"));
    ASSERT_TRUE(envelope.has_value()) << envelope.error().full_text();
    envelope->revision = 4;
    envelope->slots.pop_back();
    // The slot had no salt when read. The new one must appear among the known keys, after kdf and
    // before the unknown "note", rather than at the end.
    envelope->slots.front().salt = "c2FsdA";
    EXPECT_EQ(write_json(master_key_envelope_to_json(*envelope)),
              R"({"version":1,"revision":4,"keyId":"AAAAAAAAAAAAAAAAAAAAAAAA","slots":[)"
              R"({"id":"a","type":"t","wrappedKey":"w","nonce":"n","kdf":"k","salt":"c2FsdA",)"
              R"("note":"keep"}],"policy":{"min":2}})");
}

using EnvelopeRead = testing::TestWithParam<ReadCase<MasterKeyEnvelope>>;

// Each case here expects an error text, so a reader that became more lenient would fail the suite.
TEST_P(EnvelopeRead, RefusesWrongShapes) {
    expect_read(deserialize_master_key_envelope(GetParam().text), GetParam().want);
}

// Deliberately lacks its closing brace, so a case can append a comma, further keys and the brace.
// It already contains kdf, which is why appending another kdf yields the duplicate error.
const std::string SLOT_HEAD = R"({"id":"i","type":"t","wrappedKey":"w","nonce":"n","kdf":"k")";

// Integers are judged by their written form as well as their value: 1.0 and 1e3 are whole numbers
// but are refused as floating point. 4294967296 is one more than a u32 can hold. When several
// fields are missing, the error names the first in record order, so keyId comes before slots and
// wrappedKey before nonce. The envelope and its slots must be objects, whereas kdfParams may also
// be an array, but then needs all six elements. Text after a complete envelope is an error too,
// even a single comma.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnvelopeRead,
    testing::Values(
        ReadCase<MasterKeyEnvelope>{"VersionWithFraction", R"({"version":1.0,"revision":1,"keyId":"k","slots":[]})",
                                    "invalid type: floating point, expected u32"},
        ReadCase<MasterKeyEnvelope>{"VersionNegative", R"({"version":-1,"revision":1,"keyId":"k","slots":[]})",
                                    "invalid value: negative integer, expected u32"},
        ReadCase<MasterKeyEnvelope>{"VersionAsText", R"({"version":"1","revision":1,"keyId":"k","slots":[]})",
                                    "invalid type: string, expected u32"},
        ReadCase<MasterKeyEnvelope>{"VersionWiderThan32Bits",
                                    R"({"version":4294967296,"revision":1,"keyId":"k","slots":[]})",
                                    "invalid value: integer out of range, expected u32"},
        ReadCase<MasterKeyEnvelope>{"RevisionInExponentForm", R"({"version":1,"revision":1e3,"keyId":"k","slots":[]})",
                                    "invalid type: floating point, expected u64"},
        ReadCase<MasterKeyEnvelope>{"MissingKeyIdAndSlotsNamesKeyId", R"({"version":1,"revision":1})",
                                    "missing field `keyId`"},
        ReadCase<MasterKeyEnvelope>{"SlotsAsObject", R"({"version":1,"revision":1,"keyId":"k","slots":{}})",
                                    "invalid type: map, expected a sequence"},
        ReadCase<MasterKeyEnvelope>{"EnvelopeAsArray", R"([1,1,"k",[]])",
                                    "invalid type: sequence, expected struct MasterKeyEnvelope"},
        ReadCase<MasterKeyEnvelope>{"SlotAsArray", envelope_with(R"(["i","t","w","n","k"])"),
                                    "invalid type: sequence, expected struct MasterKeySlot"},
        ReadCase<MasterKeyEnvelope>{"SlotMissingWrappedKeyAndNonceNamesWrappedKey",
                                    envelope_with(R"({"id":"i","type":"t","kdf":"k"})"), "missing field `wrappedKey`"},
        ReadCase<MasterKeyEnvelope>{"RepeatedSlotKey", envelope_with(SLOT_HEAD + R"(,"kdf":"k"})"),
                                    "duplicate field `kdf`"},
        ReadCase<MasterKeyEnvelope>{"ParamsTooShort", envelope_with(SLOT_HEAD + R"(,"kdfParams":["a",1,2,3,4]})"),
                                    "invalid length 5, expected struct PasswordSlotKdfParams with 6 elements"},
        ReadCase<MasterKeyEnvelope>{"ParamsMissingOutputBytes",
                                    envelope_with(SLOT_HEAD + R"(,"kdfParams":{"algorithm":"a","version":1,)"
                                                              R"("memoryKib":2,"iterations":3,"parallelism":4}})"),
                                    "missing field `outputBytes`"},
        ReadCase<MasterKeyEnvelope>{"SaltAsNumber", envelope_with(SLOT_HEAD + R"(,"salt":5})"),
                                    "invalid type: integer, expected a string"},
        ReadCase<MasterKeyEnvelope>{"TrailingText", envelope_with("") + ",", "trailing characters"}),
    CaseName{});

using WriteResponseRead = testing::TestWithParam<ReadCase<MasterKeyEnvelopeWriteResponse>>;

TEST_P(WriteResponseRead, ReadsStrictly) {
    expect_read(deserialize_envelope_write_response(GetParam().text), GetParam().want);
}

// In object form each field may be missing, so "{}" equals a default-constructed response. Null
// and absent both read as nullopt for initialized, while an explicit false stays distinct from
// either. The array form is stricter: only the last element may be left off, so three or four
// elements work. Two fail, with a message that still speaks of 4 elements, even though an object
// without a revision is accepted. A number is not taken as a boolean, so "success":1 is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteResponseRead,
    testing::Values(
        ReadCase<MasterKeyEnvelopeWriteResponse>{"WithoutInitialized", R"({"success":true,"version":1,"revision":2})",
                                                 MasterKeyEnvelopeWriteResponse{true, 1, 2, std::nullopt}},
        ReadCase<MasterKeyEnvelopeWriteResponse>{
            "InitializedNullAndExtraKey", R"({"success":true,"version":1,"revision":2,"initialized":null,"x":1})",
            MasterKeyEnvelopeWriteResponse{true, 1, 2, std::nullopt}},
        ReadCase<MasterKeyEnvelopeWriteResponse>{"InitializedFalse",
                                                 R"({"success":false,"version":1,"revision":2,"initialized":false})",
                                                 MasterKeyEnvelopeWriteResponse{false, 1, 2, false}},
        ReadCase<MasterKeyEnvelopeWriteResponse>{"MissingRevision", R"({"success":true,"version":1})",
                                                 MasterKeyEnvelopeWriteResponse{true, 1, std::nullopt, std::nullopt}},
        ReadCase<MasterKeyEnvelopeWriteResponse>{
            "OnlySuccess", R"({"success":true})",
            MasterKeyEnvelopeWriteResponse{true, std::nullopt, std::nullopt, std::nullopt}},
        ReadCase<MasterKeyEnvelopeWriteResponse>{"Empty", "{}", MasterKeyEnvelopeWriteResponse{}},
        ReadCase<MasterKeyEnvelopeWriteResponse>{"SuccessAsNumber", R"({"success":1,"version":1,"revision":2})",
                                                 "invalid type: integer, expected a boolean"},
        ReadCase<MasterKeyEnvelopeWriteResponse>{"ArrayOfThree", "[true,1,2]",
                                                 MasterKeyEnvelopeWriteResponse{true, 1, 2, std::nullopt}},
        ReadCase<MasterKeyEnvelopeWriteResponse>{"ArrayOfFour", "[true,1,2,true]",
                                                 MasterKeyEnvelopeWriteResponse{true, 1, 2, true}},
        ReadCase<MasterKeyEnvelopeWriteResponse>{
            "ArrayOfTwo", "[true,1]",
            "invalid length 2, expected struct MasterKeyEnvelopeWriteResponse with 4 elements"},
        ReadCase<MasterKeyEnvelopeWriteResponse>{"ArrayOfFive", "[true,1,2,true,0]",
                                                 "invalid length 5, expected fewer elements in array"}),
    CaseName{});

} // namespace
} // namespace hoardline
