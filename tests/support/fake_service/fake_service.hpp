#pragma once

// A stateful, scriptable stand-in for the service's REST API on 127.0.0.1, for in-process tests.

#include "fake_service/fake_records.hpp"
#include "fake_service/fake_state.hpp"
#include "fake_service/request_log.hpp"
#include "fake_service/route_script.hpp"

#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <thread>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace hoardline::fake {

struct Route;
struct Reply;

class FakeService {
public:
    explicit FakeService(FakeServiceOptions options = {});
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // Listens on an ephemeral port of 127.0.0.1 and serves on threads of its own until stop().
    std::expected<void, std::string> start();
    void stop();
    // "http://127.0.0.1:PORT", no trailing slash.
    std::string base_url() const;
    int port() const { return port_; }

    // Accounts and workspaces. An e-mail is matched without surrounding blanks and ASCII case.
    SeededAccount seed_account(AccountSeed seed);
    SeededAccount seed_account(std::string email, std::string password);
    // A further workspace of the account with a service of its own; nothing for an unknown e-mail.
    std::optional<std::uint64_t> add_workspace(std::string_view email, WorkspaceSeed seed);
    // Tokens as sign-in would issue them for the personal workspace, for tests that skip signing in.
    std::optional<SessionTokens> issue_tokens(std::string_view email,
                                              std::optional<std::chrono::seconds> access_lifetime = std::nullopt);
    bool set_password(std::string_view email, std::string password);
    bool set_master_key_requires_original_password(std::string_view email, bool value);

    // State, copied out for assertions.
    std::optional<AccountView> account(std::string_view email) const;
    Json manifest(std::uint64_t service_id) const;
    // Replaces a catalogue as an upload would (numbering included); false for an unknown service or a value
    // that is not an array of snapshot objects with an id.
    bool set_manifest(std::uint64_t service_id, Json entries);
    std::vector<FolderRecord> folders(std::uint64_t service_id) const;
    std::optional<std::uint64_t> keep_latest(std::uint64_t service_id, std::string_view profile_id) const;
    // The next retention answers of a service, in order; after them the usual one, which asks for nothing.
    // False for an unknown service.
    bool script_retention(std::uint64_t service_id, std::vector<RetentionAdvice> answers);
    std::vector<PostedRecord> job_reports() const;
    std::vector<PostedRecord> notifications() const;
    std::vector<PostedRecord> schedule_reports() const;
    std::vector<IssuedRepoSession> repo_sessions() const;
    std::vector<RestoreGrant> restore_grants() const;

    // Organization installations: one assigned to an account in one of its workspaces (its id, or nothing for an
    // unknown e-mail or a service the account cannot use), a one-time setup token for it, the revocation of its
    // device credential, and the heartbeats received.
    std::optional<std::string> add_organization_installation(OrganizationInstallationSeed seed);
    std::optional<std::string> issue_setup_token(std::string_view installation_id,
                                                 std::chrono::seconds lifetime = std::chrono::hours(1));
    bool revoke_device_credential(std::string_view installation_id);
    std::vector<ReceivedHeartbeat> heartbeats() const;
    // The stored notification settings as GET /account/settings answers them; nothing for an unknown e-mail.
    std::optional<Json> settings(std::string_view email) const;
    // The release GET /updater/{target}/{version} offers (204 without one) and GET /releases/<file> serves.
    void set_release(std::optional<FakeRelease> release);
    // Where buckets are provisioned; empty when none are.
    std::filesystem::path s3_root() const;

    // The fake's clock (token expiry, credentials, grants) is the system clock moved by an offset.
    void advance_clock(std::chrono::seconds by);
    std::int64_t now() const;

    // Every request as it arrived, in order.
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(std::string_view method, std::string_view path) const;
    void clear_requests();

    // Makes calls of a route (also of one the fake does not serve) answer or wait as the script says.
    void script_route(std::string method, std::string path, RouteScript script);
    void clear_route_scripts();

private:
    void handle(const Route* route, const httplib::Request& request, httplib::Response& response);
    Reply serve(const Route& route, const httplib::Request& request);
    void wait_unless_stopping(std::chrono::milliseconds delay);

    mutable std::mutex state_mutex_;
    FakeState state_;
    RequestLog log_;
    RouteScripts scripts_;
    std::vector<Route> routes_;

    std::unique_ptr<httplib::Server> server_;
    std::thread listener_;
    int port_ = 0;
    std::mutex stop_mutex_;
    std::condition_variable stop_signal_;
    bool stopping_ = false;
};

} // namespace hoardline::fake
