#pragma once

#include "common/error.hpp"

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace hoardline {

inline constexpr std::string_view PROFILE_ALREADY_RUNNING = "This backup is already running";

// The profiles of one back end (`Engine::profile_runs`) whose runs are under way, file and database profiles
// alike, keyed by owner account and profile id: a second run of one of them would prune the first one's snapshot.
struct ProfileRunClaims {
    std::mutex mutex;
    std::set<std::pair<std::string, std::string>> running; // guarded by mutex
};

// A profile's claim on its run; released when it goes, on every path. The claims must outlive it.
class ProfileRunClaim {
public:
    ProfileRunClaim(ProfileRunClaims& claims, std::pair<std::string, std::string> key);
    ProfileRunClaim(ProfileRunClaim&& other) noexcept;
    ProfileRunClaim& operator=(ProfileRunClaim&&) = delete;
    ProfileRunClaim(const ProfileRunClaim&) = delete;
    ProfileRunClaim& operator=(const ProfileRunClaim&) = delete;
    ~ProfileRunClaim();

private:
    ProfileRunClaims* claims_; // null once moved from
    std::pair<std::string, std::string> key_;
};

// Claims the profile's run; refused with PROFILE_ALREADY_RUNNING while another run of it holds its claim.
Result<ProfileRunClaim> claim_profile_run(ProfileRunClaims& claims, std::string_view owner_account,
                                          std::string_view profile_id);

} // namespace hoardline
