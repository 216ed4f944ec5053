/*
 * Parses the service's answer to a restore request, from text through a JSON value to the record.
 * The order of the reads doubles as the order of the array form.
 */
#include "records/restore_authorization.hpp"

#include "common/json_reader.hpp"

namespace hoardline {
namespace {

Result<RestoreAuthorization> restore_authorization_from_value(const JsonValue& value) {
    RestoreAuthorization a;
    RecordReader in(value, "RestoreAuthorization");
    // Only the verdict is mandatory: [true] reads as authorized with neither a grant nor an
    // expiry.
    in.required("authorized", a.authorized).optional("grantId", a.grant_id);
    in.optional("grantExpiresAt", a.grant_expires_at);
    return in.finish(std::move(a));
}

} // namespace

Result<RestoreAuthorization> deserialize_restore_authorization(std::string_view text) {
    return read_json_text(text, restore_authorization_from_value);
}

} // namespace hoardline
