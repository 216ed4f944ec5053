#pragma once

// The values a test hands to the fake service or reads back from it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace hoardline::fake {

using Json = nlohmann::ordered_json;

struct FakeServiceOptions {
    // Root of the stand-in buckets; empty means HOARDLINE_STANDIN_S3_ROOT, and without that no bucket is
    // provisioned (repository sessions are still handed out).
    std::filesystem::path s3_root;
    std::string storage_endpoint_host = "s3.fake-service.test";
    // A real S3 server's "http://HOST:PORT" (loopback tests with the real Kopia): sessions point there, and the
    // stand-in's bucket folders are neither read nor provisioned.
    std::string storage_endpoint;
    std::string storage_region = "us-east-1";
    std::chrono::seconds access_token_lifetime{900};
    std::chrono::seconds refresh_token_lifetime{30 * 24 * 3600};
    std::chrono::seconds repo_session_lifetime{900};
    std::chrono::seconds restore_grant_lifetime{900};
};

struct AccountSeed {
    std::string email;
    std::string password;
    std::optional<std::string> encrypted_master_key; // the legacy master-key text
    std::optional<Json> envelope;                    // the key envelope as a JSON object
    std::optional<std::string> verifier;             // the envelope's verifier; absent: the first write sets it
    bool master_key_requires_original_password = false;
};

struct SeededAccount {
    std::uint64_t user_id = 0;
    std::uint64_t service_id = 0; // the personal workspace's service
};

struct WorkspaceSeed {
    std::string label;
    std::string kind = "organization";
    std::optional<std::string> organization_id;
    std::optional<std::string> customer_id;
    std::string service_status = "active";
    std::optional<std::string> lifecycle_state;
    bool available = true;
};

struct SessionTokens {
    std::string token;
    std::string refresh_token; // empty when none was issued
};

struct AccountView {
    std::uint64_t user_id = 0;
    std::string email;
    std::uint64_t personal_service_id = 0;
    std::vector<std::uint64_t> service_ids; // personal first, then the added workspaces
    std::optional<std::string> encrypted_master_key;
    std::optional<Json> envelope;
    std::optional<std::string> verifier;
    bool master_key_requires_original_password = false;
};

struct FolderRecord {
    std::string path;
    std::optional<std::string> profile_id; // set while a profile owns the folder
    std::optional<std::string> profile_name;
};

// What a retention answer says about the vault's storage. Unscripted, the fake never asks for maintenance.
struct RetentionAdvice {
    bool maintenance_recommended = false;
    bool maintenance_urgent = false;
};

// A job report or a notification as it was posted.
struct PostedRecord {
    std::uint64_t service_id = 0;
    Json body;
};

struct IssuedRepoSession {
    std::uint64_t service_id = 0;
    std::string mode;
    std::optional<std::string> grant_id;
    std::string bucket;
    std::string prefix;
    std::string endpoint_host;
    std::string access_key_id;
    std::string secret_access_key;
    std::int64_t expires_at = 0; // on the fake's clock
};

// An organization's record of one machine, in one of the account's workspaces (its service).
struct OrganizationInstallationSeed {
    std::string email;            // the account it is assigned to
    std::uint64_t service_id = 0; // the organization workspace's service; must be one of the account's
    std::string organization_name = "Acme Corp";
    std::string customer_name = "Acme Customer";
    std::string server_label = "build-host-1";
    std::string platform = "linux";
    std::uint64_t quota_bytes = 0;
    bool service_ready = true;
};

// One heartbeat as it arrived: the installation its device credential named and the body.
struct ReceivedHeartbeat {
    std::string installation_id;
    std::string device_credential;
    Json body;
};

struct RestoreGrant {
    std::uint64_t service_id = 0;
    std::string snapshot_id;
    std::uint64_t bytes = 0;
    std::string reservation_id;
    std::string grant_id;
    std::int64_t expires_at = 0;
};

} // namespace hoardline::fake
