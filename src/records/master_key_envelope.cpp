/*
 * Converts the key envelope, its slots and their KDF parameters between JSON and structs, and
 * reads the service's reply to an envelope write. An envelope is read from the outside in: the
 * envelope reader hands each element of `slots` to the slot reader, which hands `kdfParams` to the
 * parameter reader. Writing follows the same nesting through the matching writers. Slots and
 * envelopes carry their unknown members along in `extra`, so a read followed by a write keeps
 * them.
 */
#include "records/master_key_envelope.hpp"

#include "common/json_reader.hpp"
#include "common/json_writer.hpp"

namespace hoardline {

// The calls follow the order of the values in the array form, where no key tells them apart, so
// reordering them would misread such input.
Result<PasswordSlotKdfParams> kdf_params_from_json(const JsonValue& value) {
    PasswordSlotKdfParams r;
    RecordReader in(value, "PasswordSlotKdfParams");
    in.required("algorithm", r.algorithm).required("version", r.version).required("memoryKib", r.memory_kib);
    in.required("iterations", r.iterations).required("parallelism", r.parallelism);
    in.required("outputBytes", r.output_bytes);
    return in.finish(std::move(r));
}

JsonValue kdf_params_to_json(const PasswordSlotKdfParams& params) {
    RecordWriter out;
    // Key names and their order feed the text of serialize_kdf_params, which existing password
    // slots depend on. Treat both as frozen, and do not add a field here for convenience.
    out.field("algorithm", params.algorithm).field("version", params.version).field("memoryKib", params.memory_kib);
    out.field("iterations", params.iterations).field("parallelism", params.parallelism);
    out.field("outputBytes", params.output_bytes);
    return std::move(out).value();
}

std::string serialize_kdf_params(const PasswordSlotKdfParams& params) {
    return write_json(kdf_params_to_json(params));
}

Result<MasterKeySlot> master_key_slot_from_json(const JsonValue& value) {
    MasterKeySlot r;
    // Just the object form is taken: unknown members are kept by name, and an array has no names
    // to keep.
    RecordReader in(value, "MasterKeySlot", RecordForms::ObjectOnly);
    in.required("id", r.id).required("type", r.type).required("wrappedKey", r.wrapped_key);
    in.required("nonce", r.nonce).required("kdf", r.kdf);
    // A slot without these two still reads, with both left unset. When `kdfParams` is there, its
    // six fields are all required.
    in.optional("kdfParams", r.kdf_params, kdf_params_from_json).optional("salt", r.salt);
    in.extras(r.extra);
    return in.finish(std::move(r));
}

JsonValue serialize_master_key_slot(const MasterKeySlot& slot) {
    RecordWriter out;
    out.field("id", slot.id).field("type", slot.type).field("wrappedKey", slot.wrapped_key);
    out.field("nonce", slot.nonce).field("kdf", slot.kdf);
    // An unset value leaves its key out instead of writing null, so a slot that came without
    // `salt` goes back without it.
    out.field_if_set("kdfParams", slot.kdf_params, kdf_params_to_json).field_if_set("salt", slot.salt);
    out.extras(slot.extra);
    return std::move(out).value();
}

Result<MasterKeyEnvelope> master_key_envelope_from_json(const JsonValue& value) {
    MasterKeyEnvelope r;
    RecordReader in(value, "MasterKeyEnvelope", RecordForms::ObjectOnly);
    // `revision` is 64 bits wide and `version` 32, so 4294967296 fits the first but not the
    // second; the write response uses the same widths.
    in.required("version", r.version).required("revision", r.revision).required("keyId", r.key_id);
    in.required("slots", r.slots, master_key_slot_from_json);
    in.extras(r.extra);
    return in.finish(std::move(r));
}

Result<MasterKeyEnvelope> deserialize_master_key_envelope(std::string_view text) {
    return read_json_text(text, master_key_envelope_from_json);
}

JsonValue master_key_envelope_to_json(const MasterKeyEnvelope& envelope) {
    RecordWriter out;
    out.field("version", envelope.version).field("revision", envelope.revision).field("keyId", envelope.key_id);
    out.field("slots", envelope.slots, serialize_master_key_slot);
    out.extras(envelope.extra);
    return std::move(out).value();
}

std::string serialize_master_key_envelope(const MasterKeyEnvelope& envelope) {
    return write_json(master_key_envelope_to_json(envelope));
}

Result<MasterKeyEnvelopeWriteResponse> envelope_write_response_from_json(const JsonValue& value) {
    MasterKeyEnvelopeWriteResponse r;
    RecordReader in(value, "MasterKeyEnvelopeWriteResponse");
    // Absence is allowed by form: `{}` reads with all four members unset, while an array has to
    // hold success, version and revision. Callers must therefore test each optional before using
    // it.
    in.optional("success", r.success, InArray::Required)
        .optional("version", r.version, InArray::Required)
        .optional("revision", r.revision, InArray::Required);
    in.optional("initialized", r.initialized);
    return in.finish(std::move(r));
}

Result<MasterKeyEnvelopeWriteResponse> deserialize_envelope_write_response(std::string_view body) {
    return read_json_text(body, envelope_write_response_from_json);
}

} // namespace hoardline
