#pragma once

#include "common/error.hpp"
#include "common/json_parser.hpp"

#include <string>
#include <string_view>

// The service's replies to a setup token: the review before anything changes, and the connection itself.
// Every field is required; timestamps stay the text the service sent.
namespace hoardline {

struct OrganizationEnrollmentOrganization {
    std::string name;

    friend bool operator==(const OrganizationEnrollmentOrganization&,
                           const OrganizationEnrollmentOrganization&) = default;
};

struct OrganizationEnrollmentCustomer {
    std::string display_name;

    friend bool operator==(const OrganizationEnrollmentCustomer&, const OrganizationEnrollmentCustomer&) = default;
};

struct OrganizationEnrollmentInstallationPreview {
    std::string server_label;
    std::string platform;

    friend bool operator==(const OrganizationEnrollmentInstallationPreview&,
                           const OrganizationEnrollmentInstallationPreview&) = default;
};

struct OrganizationEnrollmentPreview {
    OrganizationEnrollmentOrganization organization;
    OrganizationEnrollmentCustomer customer;
    OrganizationEnrollmentInstallationPreview installation;
    std::string expires_at;

    friend bool operator==(const OrganizationEnrollmentPreview&, const OrganizationEnrollmentPreview&) = default;
};

struct OrganizationEnrollmentPreviewResponse {
    OrganizationEnrollmentPreview enrollment;

    friend bool operator==(const OrganizationEnrollmentPreviewResponse&,
                           const OrganizationEnrollmentPreviewResponse&) = default;
};

struct OrganizationEnrollmentInstallation {
    std::string id;
    std::string server_label;
    std::string connected_at;

    friend bool operator==(const OrganizationEnrollmentInstallation&,
                           const OrganizationEnrollmentInstallation&) = default;
};

// Holds the device credential and an account token: the record has no printing helper.
struct OrganizationEnrollmentRedeemResponse {
    OrganizationEnrollmentInstallation installation;
    std::string device_credential;
    std::string account_token;

    friend bool operator==(const OrganizationEnrollmentRedeemResponse&,
                           const OrganizationEnrollmentRedeemResponse&) = default;
};

Result<OrganizationEnrollmentPreviewResponse> enrollment_preview_response_from_json(const JsonValue& value);
Result<OrganizationEnrollmentPreviewResponse> deserialize_enrollment_preview_response(std::string_view body);

// Also the reply of a connect request, which has the same shape.
Result<OrganizationEnrollmentRedeemResponse> enrollment_redeem_response_from_json(const JsonValue& value);
Result<OrganizationEnrollmentRedeemResponse> deserialize_enrollment_redeem_response(std::string_view body);

} // namespace hoardline
