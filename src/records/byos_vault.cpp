/*
 * Turns a vault into the JSON object the page receives, and that object into text.
 */
#include "records/byos_vault.hpp"

#include "common/json_writer.hpp"

namespace hoardline {

JsonValue byos_vault_to_json(const ByosVault& vault) {
    RecordWriter out;
    out.field("id", vault.id).field("label", vault.label).field("provider", vault.provider);
    out.field("endpoint", vault.endpoint).field("region", vault.region).field("bucket", vault.bucket);
    // A bucket vault, whose `available` is none, ends at createdAt; plain field() would not drop
    // the key.
    out.field("prefix", vault.prefix).field("createdAt", vault.created_at).field_if_set("available", vault.available);
    return std::move(out).value();
}

std::string serialize_byos_vault(const ByosVault& vault) {
    return write_json(byos_vault_to_json(vault));
}

} // namespace hoardline
