/*
 * Reads the two enrollment replies, the preview and the redeemed connection, from JSON text or an
 * already parsed value. Each deserialize function passes its response reader to read_json_text,
 * and that reader works down through the small readers in the unnamed namespace, one for each
 * nested object. All fields are required at each level, so a gap deep inside fails the whole reply
 * instead of giving a half-filled record.
 */
#include "records/organization_enrollment.hpp"

#include "common/json_reader.hpp"

namespace hoardline {
namespace {

Result<OrganizationEnrollmentOrganization> organization_from_json(const JsonValue& value) {
    OrganizationEnrollmentOrganization r;
    RecordReader in(value, "OrganizationEnrollmentOrganization");
    in.required("name", r.name);
    return in.finish(std::move(r));
}

Result<OrganizationEnrollmentCustomer> customer_from_json(const JsonValue& value) {
    OrganizationEnrollmentCustomer r;
    RecordReader in(value, "OrganizationEnrollmentCustomer");
    in.required("displayName", r.display_name);
    return in.finish(std::move(r));
}

// The preview's installation has a label and platform but no id; the one in the redeem reply has
// an id and connection time, hence two types and two readers.
Result<OrganizationEnrollmentInstallationPreview> installation_preview_from_json(const JsonValue& value) {
    OrganizationEnrollmentInstallationPreview r;
    RecordReader in(value, "OrganizationEnrollmentInstallationPreview");
    in.required("serverLabel", r.server_label).required("platform", r.platform);
    return in.finish(std::move(r));
}

Result<OrganizationEnrollmentPreview> preview_from_json(const JsonValue& value) {
    OrganizationEnrollmentPreview r;
    RecordReader in(value, "OrganizationEnrollmentPreview");
    in.required("organization", r.organization, organization_from_json);
    in.required("customer", r.customer, customer_from_json);
    in.required("installation", r.installation, installation_preview_from_json);
    // Kept as text and not compared with the clock, so an expired preview still reads; judging
    // expiry is up to the caller.
    in.required("expiresAt", r.expires_at);
    return in.finish(std::move(r));
}

Result<OrganizationEnrollmentInstallation> installation_from_json(const JsonValue& value) {
    OrganizationEnrollmentInstallation r;
    RecordReader in(value, "OrganizationEnrollmentInstallation");
    in.required("id", r.id).required("serverLabel", r.server_label).required("connectedAt", r.connected_at);
    return in.finish(std::move(r));
}

} // namespace

Result<OrganizationEnrollmentPreviewResponse> enrollment_preview_response_from_json(const JsonValue& value) {
    OrganizationEnrollmentPreviewResponse r;
    RecordReader in(value, "OrganizationEnrollmentPreviewResponse");
    // The reply wraps the preview in one `enrollment` member, so a bare preview object without
    // that wrapper is refused.
    in.required("enrollment", r.enrollment, preview_from_json);
    return in.finish(std::move(r));
}

Result<OrganizationEnrollmentPreviewResponse> deserialize_enrollment_preview_response(std::string_view body) {
    return read_json_text(body, enrollment_preview_response_from_json);
}

Result<OrganizationEnrollmentRedeemResponse> enrollment_redeem_response_from_json(const JsonValue& value) {
    OrganizationEnrollmentRedeemResponse r;
    RecordReader in(value, "OrganizationEnrollmentRedeemResponse");
    in.required("installation", r.installation, installation_from_json);
    // Both secrets are required along with the installation: a reply with `deviceCredential` but
    // no `accountToken` gives an error, not a record with one of them empty.
    in.required("deviceCredential", r.device_credential).required("accountToken", r.account_token);
    return in.finish(std::move(r));
}

Result<OrganizationEnrollmentRedeemResponse> deserialize_enrollment_redeem_response(std::string_view body) {
    return read_json_text(body, enrollment_redeem_response_from_json);
}

} // namespace hoardline
