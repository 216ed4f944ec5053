/*
 * Holds the fake's accounts, services and issued tokens in maps and decides whether a presented
 * token is still good. Seeding an account stores it under a new user id and gives it a personal
 * workspace, whose id then goes into the tokens issued for it. A token is valid because its text
 * is found in a map, not because of anything decoded from it, and its expiry is compared with the
 * same shifted clock that set it. E-mails pass through one normalizing function both when stored
 * and when searched, which is what makes the lookups match.
 */
#include "fake_service/fake_state.hpp"

#include "fake_service/bucket_layout.hpp"
#include "fake_service/token_text.hpp"

#include <algorithm>
#include <cstdlib>

namespace hoardline::fake {

namespace {

std::string normalized_email(std::string_view email) {
    auto first = email.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    auto last = email.find_last_not_of(" \t\r\n");
    std::string text(email.substr(first, last - first + 1));
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// A root given in the options wins over the environment variable; with neither, the path is empty.
std::filesystem::path chosen_s3_root(const FakeServiceOptions& options) {
    if (!options.s3_root.empty()) {
        return options.s3_root;
    }
    const char* from_env = std::getenv(std::string(standin::S3_ROOT_ENV).c_str());
    return from_env != nullptr ? std::filesystem::path(from_env) : std::filesystem::path();
}

} // namespace

// The parameter is already moved from when s3_root_ is set, so chosen_s3_root reads the member
// options_. That works because options_ is declared before s3_root_ in the class, and the
// declaration order must stay that way.
FakeState::FakeState(FakeServiceOptions options) : options_(std::move(options)), s3_root_(chosen_s3_root(options_)) {}

std::int64_t FakeState::now() const {
    auto system = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::seconds>(system).count() + clock_offset_.count();
}

SeededAccount FakeState::add_account(AccountSeed seed) {
    Account account;
    account.user_id = next_user_id_++;
    account.email = normalized_email(seed.email);
    account.password = std::move(seed.password);
    account.encrypted_master_key = std::move(seed.encrypted_master_key);
    account.envelope = std::move(seed.envelope);
    account.verifier = std::move(seed.verifier);
    account.master_key_requires_original_password = seed.master_key_requires_original_password;
    // The account goes into the map before its workspace is added, so that add_service appends the
    // id to the stored account and not to the local one. The first account seeded gets user 1001
    // and service 501.
    auto& stored = accounts_[account.user_id];
    stored = std::move(account);
    std::uint64_t personal = add_service(stored, WorkspaceSeed{.label = "Personal", .kind = "personal"});
    return SeededAccount{stored.user_id, personal};
}

// Ids come from one counter shared by all accounts, so a service id names one service across the
// whole fake. The account passed in must be the stored one, as its service_ids is changed here.
std::uint64_t FakeState::add_service(Account& account, WorkspaceSeed seed) {
    Service service;
    service.id = next_service_id_++;
    service.kind = std::move(seed.kind);
    service.label = std::move(seed.label);
    service.organization_id = std::move(seed.organization_id);
    service.customer_id = std::move(seed.customer_id);
    service.service_status = std::move(seed.service_status);
    service.lifecycle_state = std::move(seed.lifecycle_state);
    service.available = seed.available;
    account.service_ids.push_back(service.id);
    auto id = service.id;
    services_[id] = std::move(service);
    return id;
}

const Account* FakeState::find_account(std::string_view email) const {
    auto wanted = normalized_email(email);
    // A linear search in user id order: if two accounts were seeded with the same e-mail, the one
    // with the lower id is found.
    auto found = std::ranges::find_if(accounts_, [&](const auto& entry) { return entry.second.email == wanted; });
    return found == accounts_.end() ? nullptr : &found->second;
}

Account* FakeState::find_account(std::string_view email) {
    // as_const selects the const overload; without it this function would call itself. Casting
    // const away is allowed because the object itself is not const here.
    return const_cast<Account*>(std::as_const(*this).find_account(email));
}

Account* FakeState::account(std::uint64_t user_id) {
    auto found = accounts_.find(user_id);
    return found == accounts_.end() ? nullptr : &found->second;
}

const Service* FakeState::service(std::uint64_t service_id) const {
    auto found = services_.find(service_id);
    return found == services_.end() ? nullptr : &found->second;
}

Service* FakeState::service(std::uint64_t service_id) {
    return const_cast<Service*>(std::as_const(*this).service(service_id));
}

bool FakeState::may_use(const Account& account, std::uint64_t service_id) const {
    return std::ranges::find(account.service_ids, service_id) != account.service_ids.end();
}

SessionTokens FakeState::issue_tokens(const Account& account, std::uint64_t service_id, bool with_refresh,
                                      std::optional<std::chrono::seconds> access_lifetime) {
    std::int64_t issued_at = now();
    std::int64_t expires_at = issued_at + access_lifetime.value_or(options_.access_token_lifetime).count();
    // The claims are for whoever reads the token. check_bearer does not decode them but uses the
    // record stored below, so both are filled from the same values.
    Json claims = {{"sub", account.user_id},
                   {"serviceId", service_id},
                   {"authVersion", account.auth_version},
                   {"iat", issued_at},
                   {"exp", expires_at}};
    SessionTokens tokens;
    tokens.token = jwt_shaped_token(claims);
    access_tokens_[tokens.token] = IssuedToken{account.user_id, service_id, expires_at};
    if (with_refresh) {
        tokens.refresh_token = "rt." + base64url(random_bytes(32));
        refresh_tokens_[tokens.refresh_token] =
            IssuedToken{account.user_id, service_id, issued_at + options_.refresh_token_lifetime.count()};
    }
    return tokens;
}

std::expected<Caller, TokenProblem> FakeState::check_bearer(const std::optional<std::string>& authorization) const {
    static constexpr std::string_view PREFIX = "Bearer ";
    // The scheme is matched with its exact case and one space, and a header with nothing after it
    // counts as Missing.
    if (!authorization || !authorization->starts_with(PREFIX) || authorization->size() == PREFIX.size()) {
        return std::unexpected(TokenProblem::Missing);
    }
    auto found = access_tokens_.find(authorization->substr(PREFIX.size()));
    if (found == access_tokens_.end()) {
        return std::unexpected(TokenProblem::Unknown);
    }
    // The expiry second itself is already too late: a token expiring at 1060 works through 1059.
    // Expired records stay in the map, so they are reported as Expired and not as Unknown.
    if (found->second.expires_at <= now()) {
        return std::unexpected(TokenProblem::Expired);
    }
    return Caller{found->second.user_id, found->second.service_id};
}

std::expected<IssuedToken*, TokenProblem> FakeState::usable_refresh_token(const std::string& refresh_token) {
    auto found = refresh_tokens_.find(refresh_token);
    if (found == refresh_tokens_.end()) {
        return std::unexpected(TokenProblem::Unknown);
    }
    // Checked before the expiry, so a token that was rotated away reports Used even after its
    // lifetime has run out.
    if (found->second.used) {
        return std::unexpected(TokenProblem::Used);
    }
    if (found->second.expires_at <= now()) {
        return std::unexpected(TokenProblem::Expired);
    }
    // Points into the map, so setting used through it changes the stored record. Map elements do
    // not move when further tokens are issued.
    return &found->second;
}

} // namespace hoardline::fake
