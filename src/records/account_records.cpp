/*
 * Reads the account and retention replies from JSON and writes the account record back out for the
 * page. The _from_json functions pass each field through a RecordReader and take the record or the
 * error from finish; the deserialize_ functions put read_json_text in front of them for raw text.
 */
#include "records/account_records.hpp"

#include "common/json_reader.hpp"

namespace hoardline {
namespace {

// Turns an absent value into an explicit null, so the output keeps the same keys whatever the
// service left out.
GenericJson or_null(const std::optional<GenericJson>& value) {
    return value ? *value : GenericJson(nullptr);
}

} // namespace

Result<AccountResponse> account_response_from_json(const JsonValue& value) {
    AccountResponse r;
    RecordReader in(value, "AccountResponse");
    in.required("email", r.email).optional("bucket", r.bucket);
    in.optional("usage", r.usage).optional("ingress", r.ingress).optional("egress", r.egress);
    // The service has spelt this key both ways; one spelling is one field, so both at once is a repeat.
    if (value.is_object() && value.contains("serviceId")) {
        // Rejected even when both values are equal: {"serviceId": 1, "service_id": 1} fails.
        if (value.contains("service_id")) {
            return fail("duplicate field `service_id`");
        }
        in.optional("serviceId", r.service_id);
    } else {
        // Also reached when neither key is present or the value is no object, which leaves the
        // judgement to the reader.
        in.optional("service_id", r.service_id);
    }
    return in.finish(std::move(r));
}

Result<AccountResponse> deserialize_account_response(std::string_view body) {
    return read_json_text(body, account_response_from_json);
}

GenericJson serialize_account_response(const AccountResponse& account) {
    GenericJson out = GenericJson::object();
    out["email"] = account.email;
    out["bucket"] = account.bucket ? GenericJson(*account.bucket) : GenericJson(nullptr);
    out["usage"] = or_null(account.usage);
    out["ingress"] = or_null(account.ingress);
    out["egress"] = or_null(account.egress);
    // Written under this one spelling whichever of the two was read.
    out["service_id"] = or_null(account.service_id);
    return out;
}

Result<RetentionResult> retention_result_from_json(const JsonValue& value) {
    RetentionResult r;
    RecordReader in(value, "RetentionResult");
    // Every field has a default, so an empty object reads as zero counts, empty text and both
    // flags false.
    in.defaulted("prunedCount", r.pruned_count, 0U).defaulted("usage", r.usage, 0U);
    in.defaulted("pressureLevel", r.pressure_level, "");
    in.defaulted("maintenanceRecommended", r.maintenance_recommended, false);
    in.defaulted("maintenanceUrgent", r.maintenance_urgent, false);
    return in.finish(std::move(r));
}

Result<RetentionResult> deserialize_retention_result(std::string_view body) {
    return read_json_text(body, retention_result_from_json);
}

} // namespace hoardline
