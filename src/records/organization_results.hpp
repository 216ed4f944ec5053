#pragma once

#include "common/json_parser.hpp"
#include "records/organization_enrollment.hpp"
#include "records/organization_installation.hpp"

#include <optional>
#include <string>

// What the organization commands answer the page with. No device credential or account token is ever part
// of an answer.
namespace hoardline {

struct OrganizationInstallationStatus {
    bool connected = false;
    // Set exactly when connected, from the stored installation.
    std::optional<std::string> installation_id;
    std::optional<std::string> server_label;
    std::optional<std::string> connected_at;
};

struct OrganizationConnectResult {
    bool connected = true;
    std::string installation_id;
    std::string server_label;
    std::string connected_at;
    // The warnings of local steps that failed after the service connected, joined with one space.
    std::optional<std::string> persistence_warning;
};

// Optional texts are left out when none.
JsonValue organization_installation_status_to_json(const OrganizationInstallationStatus& status);
JsonValue organization_connect_result_to_json(const OrganizationConnectResult& result);

// The service's replies passed on to the page, normalised: known keys only, in field order.
JsonValue enrollment_preview_to_json(const OrganizationEnrollmentPreviewResponse& preview);
JsonValue available_installations_to_json(const OrganizationAvailableInstallationsResponse& response);

} // namespace hoardline
