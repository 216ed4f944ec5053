/*
 * Keeps a profile from running twice at once for an owner: claim_profile_run enters the pair in a
 * mutex-guarded set, and destroying the returned claim removes it.
 */
#include "profile_runs/profile_run_claims.hpp"

namespace hoardline {

// Stores a pointer, so the ProfileRunClaims must outlive each claim.
ProfileRunClaim::ProfileRunClaim(ProfileRunClaims& claims, std::pair<std::string, std::string> key)
    : claims_(&claims), key_(std::move(key)) {}

// Nulling other's pointer keeps the moved-from claim from erasing the key while the run continues.
ProfileRunClaim::ProfileRunClaim(ProfileRunClaim&& other) noexcept
    : claims_(std::exchange(other.claims_, nullptr)), key_(std::move(other.key_)) {}

ProfileRunClaim::~ProfileRunClaim() {
    if (claims_ != nullptr) {
        std::lock_guard lock(claims_->mutex);
        claims_->running.erase(key_);
    }
}

Result<ProfileRunClaim> claim_profile_run(ProfileRunClaims& claims, std::string_view owner_account,
                                          std::string_view profile_id) {
    std::pair<std::string, std::string> key{std::string(owner_account), std::string(profile_id)};
    std::lock_guard lock(claims.mutex);
    if (!claims.running.insert(key).second) {
        return fail(std::string(PROFILE_ALREADY_RUNNING));
    }
    return ProfileRunClaim(claims, std::move(key));
}

} // namespace hoardline
