/*
 * Reads the installations offered to an account, reads and writes the stored connection of this
 * machine, and builds and reads the heartbeat exchange. A finished backup's event is held in the
 * stored connection as `pendingBackup`; the same event writer serves both that record and the
 * heartbeat request body, so the two agree on its members. The heartbeat reply is read separately
 * and yields at most a workspace id. Unlike the stored record, the event leaves out what is unset.
 */
#include "records/organization_installation.hpp"

#include "common/json_reader.hpp"
#include "common/json_writer.hpp"

namespace hoardline {
namespace {

Result<OrganizationAvailableInstallation> available_installation_from_json(const JsonValue& value) {
    OrganizationAvailableInstallation r;
    RecordReader in(value, "OrganizationAvailableInstallation");
    in.required("id", r.id).required("organizationName", r.organization_name);
    in.required("customerName", r.customer_name).required("serverLabel", r.server_label);
    in.required("platform", r.platform).required("quotaBytes", r.quota_bytes);
    // Read as a plain flag: installations that are not ready stay in the list, and callers have to
    // look at `service_ready` themselves.
    in.required("serviceReady", r.service_ready);
    return in.finish(std::move(r));
}

Result<OrganizationBackupHeartbeat> backup_heartbeat_from_json(const JsonValue& value) {
    OrganizationBackupHeartbeat r;
    RecordReader in(value, "OrganizationBackupHeartbeat");
    // `status` is taken as any text, with no check here against the two words the record
    // describes.
    in.required("eventId", r.event_id).required("status", r.status).required("occurredAt", r.occurred_at);
    // In an object both error members may be missing, as they are for an event written without
    // them. An array still has to hold a place for each, because position is all that identifies a
    // value there.
    in.optional("errorCode", r.error_code, InArray::Required);
    in.optional("errorReason", r.error_reason, InArray::Required);
    return in.finish(std::move(r));
}

Result<OrganizationHeartbeatHealth> heartbeat_health_from_json(const JsonValue& value) {
    OrganizationHeartbeatHealth r;
    RecordReader in(value, "OrganizationHeartbeatHealth");
    // A health object without `workspaceId` is a valid reply and leaves the id unset, although
    // `health` itself is required.
    in.optional("workspaceId", r.workspace_id);
    return in.finish(std::move(r));
}

} // namespace

Result<OrganizationAvailableInstallationsResponse> available_installations_response_from_json(const JsonValue& value) {
    OrganizationAvailableInstallationsResponse r;
    RecordReader in(value, "OrganizationAvailableInstallationsResponse");
    // The key must be present; an empty array is fine and gives an empty list, and one bad element
    // fails the whole reply.
    in.required("installations", r.installations, available_installation_from_json);
    return in.finish(std::move(r));
}

Result<OrganizationAvailableInstallationsResponse> deserialize_available_installations_response(std::string_view body) {
    return read_json_text(body, available_installations_response_from_json);
}

Result<StoredOrganizationInstallation> stored_organization_installation_from_json(const JsonValue& value) {
    StoredOrganizationInstallation r;
    RecordReader in(value, "StoredOrganizationInstallation");
    in.required("accountEmail", r.account_email).required("installationId", r.installation_id);
    in.required("serverLabel", r.server_label).required("connectedAt", r.connected_at);
    in.required("deviceCredential", r.device_credential);
    // These two may be unset in a valid record: a connection can exist before its workspace is
    // known and with no event waiting. A pending event that is present must read completely, or
    // the whole stored record fails.
    in.optional("workspaceId", r.workspace_id).optional("pendingBackup", r.pending_backup, backup_heartbeat_from_json);
    return in.finish(std::move(r));
}

Result<StoredOrganizationInstallation> deserialize_stored_organization_installation(std::string_view text) {
    return read_json_text(text, stored_organization_installation_from_json);
}

std::string serialize_stored_organization_installation(const StoredOrganizationInstallation& installation) {
    RecordWriter out;
    out.field("accountEmail", installation.account_email).field("installationId", installation.installation_id);
    out.field("serverLabel", installation.server_label).field("connectedAt", installation.connected_at);
    // `field` rather than `field_if_set`, so an unset workspace id is still written, as null.
    out.field("deviceCredential", installation.device_credential).field("workspaceId", installation.workspace_id);
    // The null rule stops at this level. With a successful event pending and no error set, the
    // nested object holds just eventId, status and occurredAt.
    out.field("pendingBackup", installation.pending_backup, serialize_backup_health_event);
    // The text contains the device credential in the clear, so handle it as a secret.
    return out.text();
}

Result<OrganizationHeartbeatResponse> heartbeat_response_from_json(const JsonValue& value) {
    OrganizationHeartbeatResponse r;
    RecordReader in(value, "OrganizationHeartbeatResponse");
    in.required("health", r.health, heartbeat_health_from_json);
    return in.finish(std::move(r));
}

Result<OrganizationHeartbeatResponse> deserialize_heartbeat_response(std::string_view body) {
    return read_json_text(body, heartbeat_response_from_json);
}

JsonValue serialize_backup_health_event(const OrganizationBackupHeartbeat& event) {
    RecordWriter out;
    out.field("eventId", event.event_id).field("status", event.status).field("occurredAt", event.occurred_at);
    // Must stay in step with backup_heartbeat_from_json, which reads these keys back from the
    // stored record.
    out.field_if_set("errorCode", event.error_code).field_if_set("errorReason", event.error_reason);
    return std::move(out).value();
}

GenericJson heartbeat_request_body(const std::optional<OrganizationBackupHeartbeat>& pending) {
    GenericJson body = GenericJson::object();
    // Both branches are made GenericJson so the conditional has one type. The conversion also
    // sorts the event's keys: errorCode, errorReason, eventId, occurredAt, status, not the order
    // in which the event writer adds them. With nothing pending the key stays, giving {"backup":
    // null}.
    body["backup"] = pending ? GenericJson(serialize_backup_health_event(*pending)) : GenericJson(nullptr);
    return body;
}

} // namespace hoardline
