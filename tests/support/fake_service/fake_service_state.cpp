// FakeService's seeding and assertion accessors: each takes the state lock and copies out.

#include "fake_service/fake_service.hpp"
#include "fake_service/routes.hpp"
#include "fake_service/token_text.hpp"

#include <algorithm>

namespace hoardline::fake {

// Gives a test its way into the fake's memory: seeders add or change accounts, services,
// installations and the release in state_, and readers hand back values that later requests can no
// longer alter. Accounts are looked up by e-mail, services and installations by id, and a failed
// lookup comes back as an empty optional, false or an empty container. The request log and the
// route scripts are objects apart from state_, so their functions pass straight through without
// the state lock. An account has to be seeded before workspaces, tokens or installations can be
// attached to it.
SeededAccount FakeService::seed_account(AccountSeed seed) {
    std::lock_guard lock(state_mutex_);
    return state_.add_account(std::move(seed));
}

SeededAccount FakeService::seed_account(std::string email, std::string password) {
    // No lock here: the other overload takes state_mutex_, and a std::mutex must not be locked
    // twice by the same thread.
    return seed_account(AccountSeed{.email = std::move(email), .password = std::move(password)});
}

std::optional<std::uint64_t> FakeService::add_workspace(std::string_view email, WorkspaceSeed seed) {
    std::lock_guard lock(state_mutex_);
    Account* account = state_.find_account(email);
    if (account == nullptr) {
        return std::nullopt;
    }
    // The new id goes to the end of the account's service_ids, so the personal workspace stays in
    // front.
    return state_.add_service(*account, std::move(seed));
}

std::optional<SessionTokens> FakeService::issue_tokens(std::string_view email,
                                                       std::optional<std::chrono::seconds> access_lifetime) {
    std::lock_guard lock(state_mutex_);
    Account* account = state_.find_account(email);
    if (account == nullptr) {
        return std::nullopt;
    }
    // front() is valid because add_account gives an account its personal workspace before anyone
    // can look it up. The access_lifetime override applies to the access token alone; the refresh
    // token keeps the lifetime from the options.
    return state_.issue_tokens(*account, account->service_ids.front(), true, access_lifetime);
}

bool FakeService::set_password(std::string_view email, std::string password) {
    std::lock_guard lock(state_mutex_);
    Account* account = state_.find_account(email);
    if (account != nullptr) {
        // Tokens issued earlier keep working: auth_version is left alone, and check_bearer goes by
        // the token's own record.
        account->password = std::move(password);
    }
    return account != nullptr;
}

bool FakeService::set_master_key_requires_original_password(std::string_view email, bool value) {
    std::lock_guard lock(state_mutex_);
    Account* account = state_.find_account(email);
    if (account != nullptr) {
        account->master_key_requires_original_password = value;
    }
    return account != nullptr;
}

std::optional<AccountView> FakeService::account(std::string_view email) const {
    std::lock_guard lock(state_mutex_);
    const Account* account = state_.find_account(email);
    if (account == nullptr) {
        return std::nullopt;
    }
    // The values are filled in by position, so their order has to follow the members of
    // AccountView.
    return AccountView{account->user_id,
                       account->email,
                       account->service_ids.front(),
                       account->service_ids,
                       account->encrypted_master_key,
                       account->envelope,
                       account->verifier,
                       account->master_key_requires_original_password};
}

Json FakeService::manifest(std::uint64_t service_id) const {
    std::lock_guard lock(state_mutex_);
    const Service* service = state_.service(service_id);
    // An unknown service gives an empty array, the same answer as a service without snapshots.
    return service != nullptr ? service->manifest : Json::array();
}

bool FakeService::set_manifest(std::uint64_t service_id, Json entries) {
    std::lock_guard lock(state_mutex_);
    Service* service = state_.service(service_id);
    // The whole value is checked before anything is stored, so one bad entry leaves the old
    // catalogue in place. An empty array passes, since all_of holds when there are no elements.
    bool shaped = entries.is_array() && std::ranges::all_of(entries, [](const Json& entry) {
                      return entry.is_object() && text_member(entry, "id").has_value();
                  });
    if (service == nullptr || !shaped) {
        return false;
    }
    store_manifest(*service, std::move(entries));
    return true;
}

std::vector<FolderRecord> FakeService::folders(std::uint64_t service_id) const {
    std::lock_guard lock(state_mutex_);
    std::vector<FolderRecord> folders;
    if (const Service* service = state_.service(service_id)) {
        // The map is ordered by path, so a parent such as "/a" comes out before "/a/b". The root
        // is not stored and therefore not listed.
        for (const auto& [path, folder] : service->folders) {
            folders.push_back(folder);
        }
    }
    return folders;
}

std::optional<std::uint64_t> FakeService::keep_latest(std::uint64_t service_id, std::string_view profile_id) const {
    std::lock_guard lock(state_mutex_);
    const Service* service = state_.service(service_id);
    if (service == nullptr) {
        return std::nullopt;
    }
    auto found = service->keep_latest.find(std::string(profile_id));
    // A profile without a stored number gives nothing, just as an unknown service does; a stored
    // zero is still returned as a value.
    return found == service->keep_latest.end() ? std::nullopt : std::optional(found->second);
}

bool FakeService::script_retention(std::uint64_t service_id, std::vector<RetentionAdvice> answers) {
    std::lock_guard lock(state_mutex_);
    Service* service = state_.service(service_id);
    if (service == nullptr) {
        return false;
    }
    // Appended, not replaced: scripting two answers and then one more leaves three waiting, the
    // earlier two first.
    service->retention_advice.insert(service->retention_advice.end(), answers.begin(), answers.end());
    return true;
}

std::vector<PostedRecord> FakeService::job_reports() const {
    std::lock_guard lock(state_mutex_);
    // The returned copy is built before the lock guard is destroyed, so no request can append
    // while the vector is being read. The sibling accessors rely on the same order.
    return state_.job_reports;
}

std::vector<PostedRecord> FakeService::notifications() const {
    std::lock_guard lock(state_mutex_);
    return state_.notifications;
}

std::vector<PostedRecord> FakeService::schedule_reports() const {
    std::lock_guard lock(state_mutex_);
    return state_.schedule_reports;
}

std::vector<IssuedRepoSession> FakeService::repo_sessions() const {
    std::lock_guard lock(state_mutex_);
    return state_.repo_sessions;
}

std::vector<RestoreGrant> FakeService::restore_grants() const {
    std::lock_guard lock(state_mutex_);
    return state_.restore_grants;
}

std::optional<std::string> FakeService::add_organization_installation(OrganizationInstallationSeed seed) {
    std::lock_guard lock(state_mutex_);
    const Account* account = state_.find_account(seed.email);
    if (account == nullptr || !state_.may_use(*account, seed.service_id)) {
        return std::nullopt;
    }
    std::string id = "inst-" + random_uuid();
    // The seed is moved from here, so the account lookup and the may_use check have to read it
    // earlier. The id is stored both as the map key and inside the record.
    state_.installations[id] = OrganizationInstallation{.id = id, .user_id = account->user_id, .seed = std::move(seed)};
    return id;
}

std::optional<std::string> FakeService::issue_setup_token(std::string_view installation_id,
                                                          std::chrono::seconds lifetime) {
    std::lock_guard lock(state_mutex_);
    if (!state_.installations.contains(std::string(installation_id))) {
        return std::nullopt;
    }
    std::string token = "hst_" + base64url(random_bytes(18));
    // The expiry is an absolute second on the fake's clock: with now() at 1000 and the default
    // hour it is 4600. Moving the clock therefore brings it nearer without touching the record.
    state_.setup_tokens[token] = SetupToken{std::string(installation_id), state_.now() + lifetime.count(), false};
    return token;
}

bool FakeService::revoke_device_credential(std::string_view installation_id) {
    std::lock_guard lock(state_mutex_);
    auto found = state_.installations.find(std::string(installation_id));
    if (found == state_.installations.end()) {
        return false;
    }
    // Only the flag changes; the credential and device id stay in the record. Revoking twice, or
    // before a device has connected, also returns true.
    found->second.revoked = true;
    return true;
}

std::vector<ReceivedHeartbeat> FakeService::heartbeats() const {
    std::lock_guard lock(state_mutex_);
    return state_.heartbeats;
}

std::optional<Json> FakeService::settings(std::string_view email) const {
    std::lock_guard lock(state_mutex_);
    const Account* account = state_.find_account(email);
    if (account == nullptr) {
        return std::nullopt;
    }
    auto found = state_.settings.find(account->user_id);
    // An account that has stored nothing yet is answered from a default StoredSettings, with no
    // webhook URL and an empty prefs object. The read does not create an entry.
    return settings_json(found == state_.settings.end() ? StoredSettings{} : found->second);
}

std::filesystem::path FakeService::s3_root() const {
    // Read without the lock because the path is chosen in FakeState's constructor and the class
    // offers no way to change it.
    return state_.s3_root();
}

void FakeService::advance_clock(std::chrono::seconds by) {
    std::lock_guard lock(state_mutex_);
    // Steps add up: 60 seconds and then 30 put the clock 90 ahead, and a negative step moves it
    // back. Reading and writing the offset under one lock keeps concurrent steps from being lost.
    state_.set_clock_offset(state_.clock_offset() + by);
}

std::int64_t FakeService::now() const {
    std::lock_guard lock(state_mutex_);
    return state_.now();
}

std::vector<RecordedRequest> FakeService::requests() const {
    return log_.all();
}

std::vector<RecordedRequest> FakeService::requests(std::string_view method, std::string_view path) const {
    return log_.matching(method, path);
}

void FakeService::clear_requests() {
    log_.clear();
}

void FakeService::script_route(std::string method, std::string path, RouteScript script) {
    scripts_.add(std::move(method), std::move(path), std::move(script));
}

void FakeService::clear_route_scripts() {
    scripts_.clear();
}

} // namespace hoardline::fake

namespace hoardline::fake {

void FakeService::set_release(std::optional<FakeRelease> release) {
    std::lock_guard lock(state_mutex_);
    // Passing an empty optional withdraws the current release.
    state_.release = std::move(release);
}

} // namespace hoardline::fake
