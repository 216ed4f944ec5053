#pragma once

#include "common/error.hpp"
#include "common/json_parser.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The vault's key envelope: sealed copies of the master key, one per slot. Only the JSON shape and types
// are checked here; kinds, versions, encodings and cryptography belong to the vault key code.
namespace hoardline {

struct PasswordSlotKdfParams {
    std::string algorithm;
    std::uint32_t version = 0;
    std::uint32_t memory_kib = 0;
    std::uint32_t iterations = 0;
    std::uint32_t parallelism = 0;
    std::uint32_t output_bytes = 0;

    friend bool operator==(const PasswordSlotKdfParams&, const PasswordSlotKdfParams&) = default;
};

struct MasterKeySlot {
    std::string id;
    std::string type;
    std::string wrapped_key;
    std::string nonce;
    std::string kdf;
    std::optional<PasswordSlotKdfParams> kdf_params;
    std::optional<std::string> salt;
    // Members this program does not know, written back after its own keys.
    GenericJson extra = GenericJson::object();

    friend bool operator==(const MasterKeySlot&, const MasterKeySlot&) = default;
};

struct MasterKeyEnvelope {
    std::uint32_t version = 0;
    std::uint64_t revision = 0;
    std::string key_id;
    std::vector<MasterKeySlot> slots;
    GenericJson extra = GenericJson::object();

    friend bool operator==(const MasterKeyEnvelope&, const MasterKeyEnvelope&) = default;
};

// The reply to an envelope write. The service may answer a stored write with fewer members (`{}`, or only
// `success`), so each is optional in the object form; the positional form still holds the first three.
struct MasterKeyEnvelopeWriteResponse {
    std::optional<bool> success;
    std::optional<std::uint32_t> version;
    std::optional<std::uint64_t> revision;
    std::optional<bool> initialized;

    friend bool operator==(const MasterKeyEnvelopeWriteResponse&, const MasterKeyEnvelopeWriteResponse&) = default;
};

Result<PasswordSlotKdfParams> kdf_params_from_json(const JsonValue& value);
JsonValue kdf_params_to_json(const PasswordSlotKdfParams& params);
// The exact bytes bound into a password slot's authenticated data: any change of form locks existing slots.
std::string serialize_kdf_params(const PasswordSlotKdfParams& params);

// Slots and envelopes are read only from objects and keep unknown members.
Result<MasterKeySlot> master_key_slot_from_json(const JsonValue& value);
JsonValue serialize_master_key_slot(const MasterKeySlot& slot);

Result<MasterKeyEnvelope> master_key_envelope_from_json(const JsonValue& value);
Result<MasterKeyEnvelope> deserialize_master_key_envelope(std::string_view text);
// The object sent as the `envelope` member of an envelope write.
JsonValue master_key_envelope_to_json(const MasterKeyEnvelope& envelope);
std::string serialize_master_key_envelope(const MasterKeyEnvelope& envelope);

Result<MasterKeyEnvelopeWriteResponse> envelope_write_response_from_json(const JsonValue& value);
Result<MasterKeyEnvelopeWriteResponse> deserialize_envelope_write_response(std::string_view body);

} // namespace hoardline
