#pragma once

#include "kopia/session_files.hpp"
#include "records/repo_session.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The process-wide caches of the signed-in account's engine session: the last writer-mode repository
// session and the last applied keep-latest count. Both hold one entry for the whole process, live in
// memory only and are emptied whenever the account's session changes.
namespace hoardline {

using SteadyInstant = std::chrono::steady_clock::time_point;

// Empties both caches and raises the repository generation. Never fails; safe at any time.
void clear_global_session_caches();

// How many times the caches were cleared. Read it before a session request; store only if unchanged.
std::uint64_t repository_generation();

// A cached session with the hold on its Kopia files (connection file and cache).
struct CachedRepositorySession {
    RepoSession session;
    KopiaSessionHold files;
};

// A copy of the cached session for this owner key (exact text) and account generation while it is still
// valid at `now`; nothing otherwise.
std::optional<CachedRepositorySession> cached_repository_session(std::string_view owner_account,
                                                                 std::uint64_t generation, SteadyInstant now);

// Stores a session obtained for the owner and generation, with the hold on its Kopia files, unless the caches
// were cleared since `repository_generation_seen` was read. Valid for max(expires_in - 30, 1) seconds from
// `received_at`, the moment the session reply arrived. Replaces any entry; an entry dropped here or by a clear
// gives up its hold, so its files go once no running work holds them. True when stored.
bool store_repository_session(const RepoSession& session, KopiaSessionHold files, std::string owner_account,
                              std::uint64_t generation, SteadyInstant received_at,
                              std::uint64_t repository_generation_seen);

// True when exactly this count was applied last for this owner and generation.
bool retention_already_applied(std::string_view owner_account, std::uint64_t generation, std::uint32_t keep_latest);
void remember_applied_retention(std::string owner_account, std::uint64_t generation, std::uint32_t keep_latest);

} // namespace hoardline
