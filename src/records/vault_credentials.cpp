/*
 * Converts a bucket vault's key pair to and from the text of its keyring entry. Writer and reader
 * must agree on the snake_case keys, or entries already stored can no longer be read.
 */
#include "records/vault_credentials.hpp"

#include "common/json_reader.hpp"
#include "common/json_writer.hpp"

namespace hoardline {
namespace {

Result<VaultCredentials> vault_credentials_from_value(const JsonValue& value) {
    VaultCredentials c;
    RecordReader in(value, "VaultCredentials");
    // Both halves are required, so an entry lacking either one is an error and not a half-filled
    // pair.
    in.required("access_key_id", c.access_key_id).required("secret_access_key", c.secret_access_key);
    return in.finish(std::move(c));
}

} // namespace

std::string serialize_vault_credentials(const VaultCredentials& credentials) {
    RecordWriter out;
    out.field("access_key_id", credentials.access_key_id).field("secret_access_key", credentials.secret_access_key);
    return out.text();
}

Result<VaultCredentials> deserialize_vault_credentials(std::string_view text) {
    return read_json_text(text, vault_credentials_from_value);
}

} // namespace hoardline
