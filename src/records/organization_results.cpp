/*
 * Turns the organization commands' results and the service's enrollment replies into JSON for the
 * page. Each converter fills a RecordWriter in the order its keys should appear and returns the
 * finished value. Lists and nested objects are built from smaller records, so a key reaches the
 * page only if it is named here. The converters share no state and can be called in any order.
 */
#include "records/organization_results.hpp"

#include "common/json_writer.hpp"

namespace hoardline {
namespace {

// Serves as the item converter that available_installations_to_json passes along with the list, so
// a key added here appears in each listed installation.
JsonValue available_installation_to_json(const OrganizationAvailableInstallation& installation) {
    RecordWriter out;
    out.field("id", installation.id).field("organizationName", installation.organization_name);
    out.field("customerName", installation.customer_name).field("serverLabel", installation.server_label);
    out.field("platform", installation.platform).field("quotaBytes", installation.quota_bytes);
    out.field("serviceReady", installation.service_ready);
    return std::move(out).value();
}

} // namespace

JsonValue organization_installation_status_to_json(const OrganizationInstallationStatus& status) {
    RecordWriter out;
    // Only the flag is certain to be written: a status with no optionals set becomes
    // {"connected":false}, so a reader must test for the keys rather than for null.
    out.field("connected", status.connected).field_if_set("installationId", status.installation_id);
    out.field_if_set("serverLabel", status.server_label).field_if_set("connectedAt", status.connected_at);
    return std::move(out).value();
}

JsonValue organization_connect_result_to_json(const OrganizationConnectResult& result) {
    RecordWriter out;
    out.field("connected", result.connected).field("installationId", result.installation_id);
    out.field("serverLabel", result.server_label).field("connectedAt", result.connected_at);
    // The identifying texts above are plain strings and stay present even when empty; only the
    // warning can be missing.
    out.field_if_set("persistenceWarning", result.persistence_warning);
    return std::move(out).value();
}

JsonValue enrollment_preview_to_json(const OrganizationEnrollmentPreviewResponse& preview) {
    const OrganizationEnrollmentPreview& e = preview.enrollment;
    RecordWriter installation;
    installation.field("serverLabel", e.installation.server_label).field("platform", e.installation.platform);
    RecordWriter enrollment;
    // The inner objects are completed before they are attached, giving
    // {"enrollment":{"organization":{"name":…},"customer":…,"installation":…,"expiresAt":…}}.
    enrollment.field("organization", RecordWriter().field("name", e.organization.name).value());
    enrollment.field("customer", RecordWriter().field("displayName", e.customer.display_name).value());
    enrollment.field("installation", installation.value()).field("expiresAt", e.expires_at);
    return RecordWriter().field("enrollment", enrollment.value()).value();
}

JsonValue available_installations_to_json(const OrganizationAvailableInstallationsResponse& response) {
    return RecordWriter().field("installations", response.installations, available_installation_to_json).value();
}

} // namespace hoardline
