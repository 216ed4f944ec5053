#pragma once

// Everything the fake service remembers. Not locked by itself: the server and the accessors of FakeService
// hold FakeService's state lock around every use.

#include "fake_service/fake_records.hpp"

#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hoardline::fake {

struct Service {
    std::uint64_t id = 0;
    std::string kind;
    std::string label;
    std::optional<std::string> organization_id;
    std::optional<std::string> customer_id;
    std::string service_status = "active";
    std::optional<std::string> lifecycle_state;
    bool available = true;

    Json manifest = Json::array();
    std::map<std::string, std::uint64_t> last_version_number; // by profile id; numbers are never given twice
    std::map<std::string, std::uint64_t> keep_latest;         // by profile id, from the manifest upload headers
    std::map<std::string, FolderRecord> folders;              // by path; the root "/" is implicit
    std::map<std::string, std::string> profile_folders;       // profile id to folder path
    std::uint64_t ingress_bytes = 0;
    std::uint64_t egress_bytes = 0;
    std::deque<RetentionAdvice> retention_advice; // the next retention answers, in order
};

struct Account {
    std::uint64_t user_id = 0;
    std::string email;
    std::string password;
    std::int64_t auth_version = 1;
    std::optional<std::string> encrypted_master_key;
    std::optional<Json> envelope;
    std::optional<std::string> verifier;
    bool master_key_requires_original_password = false;
    std::vector<std::uint64_t> service_ids; // personal first
};

struct OrganizationInstallation {
    std::string id;
    std::uint64_t user_id = 0; // the account it is assigned to
    OrganizationInstallationSeed seed;
    std::optional<std::string> device_credential; // once connected
    std::optional<std::string> device_id;
    std::string connected_at;
    bool revoked = false;
};

struct SetupToken {
    std::string installation_id;
    std::int64_t expires_at = 0;
    bool used = false;
};

// The notification settings of one account; the webhook URL is write-only.
struct StoredSettings {
    std::optional<std::string> webhook_url;
    Json prefs = Json::object();
};

// Who a valid bearer token speaks for.
// How a release's bytes are sent: whole with their length, in chunks with no length, or cut short of the
// length announced.
enum class ReleaseDelivery { Whole, Unsized, Truncated };

// The release the update endpoint offers, and its bytes at /releases/<file>.
struct FakeRelease {
    std::string version;
    std::string notes;
    std::string file = "hoardline";
    // What the endpoint answers as `signature`: the base64 of a minisign signature file.
    std::string signature;
    std::string bytes;
    ReleaseDelivery delivery = ReleaseDelivery::Whole;
};

struct Caller {
    std::uint64_t user_id = 0;
    std::uint64_t service_id = 0;
};

enum class TokenProblem { Missing, Unknown, Expired, Used };

struct IssuedToken {
    std::uint64_t user_id = 0;
    std::uint64_t service_id = 0;
    std::int64_t expires_at = 0;
    bool used = false; // refresh tokens only: rotated away
};

class FakeState {
public:
    explicit FakeState(FakeServiceOptions options);

    const FakeServiceOptions& options() const { return options_; }
    const std::filesystem::path& s3_root() const { return s3_root_; }

    // Unix seconds on the fake's clock: the system clock moved by the test's offset.
    std::int64_t now() const;
    void set_clock_offset(std::chrono::seconds offset) { clock_offset_ = offset; }
    std::chrono::seconds clock_offset() const { return clock_offset_; }

    SeededAccount add_account(AccountSeed seed);
    std::uint64_t add_service(Account& account, WorkspaceSeed seed);
    // E-mail matched without surrounding blanks and without regard to ASCII case.
    const Account* find_account(std::string_view email) const;
    Account* find_account(std::string_view email);
    Account* account(std::uint64_t user_id);
    const Service* service(std::uint64_t service_id) const;
    Service* service(std::uint64_t service_id);
    bool may_use(const Account& account, std::uint64_t service_id) const;

    // An access token (and a refresh token when asked) for the account in one of its services.
    SessionTokens issue_tokens(const Account& account, std::uint64_t service_id, bool with_refresh,
                               std::optional<std::chrono::seconds> access_lifetime = std::nullopt);
    std::expected<Caller, TokenProblem> check_bearer(const std::optional<std::string>& authorization) const;
    // The refresh token's record while it may still be used; the caller marks it used once it rotates.
    std::expected<IssuedToken*, TokenProblem> usable_refresh_token(const std::string& refresh_token);

    std::vector<PostedRecord> job_reports;
    std::vector<PostedRecord> notifications;
    std::vector<PostedRecord> schedule_reports;
    std::vector<IssuedRepoSession> repo_sessions;
    std::vector<RestoreGrant> restore_grants;
    std::map<std::string, OrganizationInstallation> installations; // by id
    std::map<std::string, SetupToken> setup_tokens;                // by token text
    std::vector<ReceivedHeartbeat> heartbeats;
    std::map<std::uint64_t, StoredSettings> settings; // by user id
    std::optional<FakeRelease> release;               // none: the update endpoint offers nothing

private:
    FakeServiceOptions options_;
    std::filesystem::path s3_root_;
    std::chrono::seconds clock_offset_{0};
    std::uint64_t next_user_id_ = 1001;
    std::uint64_t next_service_id_ = 501;
    std::map<std::uint64_t, Account> accounts_;
    std::map<std::uint64_t, Service> services_;
    std::map<std::string, IssuedToken> access_tokens_;
    std::map<std::string, IssuedToken> refresh_tokens_;
};

} // namespace hoardline::fake
