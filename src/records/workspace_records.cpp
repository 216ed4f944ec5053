/*
 * Reads the service's workspace list and switch reply, and writes workspaces out as JSON for
 * display or further use. One reader and one writer handle a single workspace, and the list and
 * switch functions reuse them, so a new field is added in those two places. The token of a switch
 * reply is read here, but neither writer includes it.
 */
#include "records/workspace_records.hpp"

#include "common/json_reader.hpp"
#include "common/json_writer.hpp"

namespace hoardline {

Result<AccountWorkspace> account_workspace_from_json(const JsonValue& value) {
    AccountWorkspace r;
    RecordReader in(value, "AccountWorkspace");
    // The sequence of reads is also the element order of the array form. Optional members sit
    // between required ones, so an array needs a null in their place to keep later values aligned.
    in.required("id", r.id).required("serviceId", r.service_id).required("kind", r.kind).required("label", r.label);
    in.optional("organizationId", r.organization_id).optional("customerId", r.customer_id);
    in.required("serviceStatus", r.service_status).optional("lifecycleState", r.lifecycle_state);
    in.required("available", r.available).required("current", r.current);
    return in.finish(std::move(r));
}

Result<AccountWorkspacesResponse> account_workspaces_response_from_json(const JsonValue& value) {
    AccountWorkspacesResponse r;
    RecordReader in(value, "AccountWorkspacesResponse");
    in.required("workspaces", r.workspaces, account_workspace_from_json);
    return in.finish(std::move(r));
}

Result<AccountWorkspacesResponse> deserialize_account_workspaces_response(std::string_view body) {
    return read_json_text(body, account_workspaces_response_from_json);
}

Result<AccountWorkspaceSwitchResponse> workspace_switch_response_from_json(const JsonValue& value) {
    AccountWorkspaceSwitchResponse r;
    RecordReader in(value, "AccountWorkspaceSwitchResponse");
    // The new token and the workspace it comes with are both required, so a caller never gets one
    // without the other.
    in.required("token", r.token).required("workspace", r.workspace, account_workspace_from_json);
    return in.finish(std::move(r));
}

Result<AccountWorkspaceSwitchResponse> deserialize_workspace_switch_response(std::string_view body) {
    return read_json_text(body, workspace_switch_response_from_json);
}

JsonValue account_workspace_to_json(const AccountWorkspace& workspace) {
    RecordWriter out;
    out.field("id", workspace.id).field("serviceId", workspace.service_id).field("kind", workspace.kind);
    // Missing and null come out alike: a workspace read without organizationId holds none and is
    // written with "organizationId":null.
    out.field("label", workspace.label).field("organizationId", workspace.organization_id);
    out.field("customerId", workspace.customer_id).field("serviceStatus", workspace.service_status);
    out.field("lifecycleState", workspace.lifecycle_state).field("available", workspace.available);
    out.field("current", workspace.current);
    return std::move(out).value();
}

JsonValue account_workspaces_to_json(const std::vector<AccountWorkspace>& workspaces) {
    // Takes the bare list and not the response record, so an empty list gives {"workspaces":[]}.
    return RecordWriter().field("workspaces", workspaces, account_workspace_to_json).value();
}

} // namespace hoardline
