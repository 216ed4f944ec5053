/*
 * Reads a vault form's eight texts as they are: an empty text or an unknown provider passes here.
 */
#include "records/new_vault.hpp"

#include "common/json_reader.hpp"

namespace hoardline {

Result<NewVault> deserialize_new_vault(const JsonValue& value) {
    NewVault v;
    RecordReader in(value, "NewVault");
    // The order across these three lines is also the order of the array form.
    in.required("label", v.label).required("provider", v.provider).required("endpoint", v.endpoint);
    in.required("region", v.region).required("bucket", v.bucket).required("prefix", v.prefix);
    in.required("accessKeyId", v.access_key_id).required("secretAccessKey", v.secret_access_key);
    return in.finish(std::move(v));
}

} // namespace hoardline
