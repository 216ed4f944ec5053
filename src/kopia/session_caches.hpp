#pragma once

#include "kopia/session_files.hpp"
#include "records/repo_session.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// An engine's caches of the signed-in account's engine session: the last writer-mode repository session and
// the last applied keep-latest count. Both hold one entry per engine, live in memory only and are emptied
// whenever the account's session changes.
namespace hoardline {

using SteadyInstant = std::chrono::steady_clock::time_point;

// A cached session with the hold on its Kopia files (connection file and cache).
struct CachedRepositorySession {
    RepoSession session;
    KopiaSessionHold files;
};

// One engine's caches (`Engine::session_caches`), used only through the functions below. Safe from any thread.
class SessionCaches {
public:
    SessionCaches() = default;
    SessionCaches(const SessionCaches&) = delete;
    SessionCaches& operator=(const SessionCaches&) = delete;

private:
    struct ConnectionEntry {
        RepoSession session;
        KopiaSessionHold files;
        std::string owner_account;
        SteadyInstant valid_until;
        std::uint64_t generation = 0;
    };
    struct RetentionEntry {
        std::string owner_account;
        std::uint64_t generation = 0;
        std::uint32_t keep_latest = 0;
    };

    friend void clear_session_caches(SessionCaches&);
    friend std::uint64_t repository_generation(const SessionCaches&);
    friend std::optional<CachedRepositorySession> cached_repository_session(SessionCaches&, std::string_view,
                                                                            std::uint64_t, SteadyInstant);
    friend bool store_repository_session(SessionCaches&, const RepoSession&, KopiaSessionHold, std::string,
                                         std::uint64_t, SteadyInstant, std::uint64_t);
    friend bool retention_already_applied(SessionCaches&, std::string_view, std::uint64_t, std::uint32_t);
    friend void remember_applied_retention(SessionCaches&, std::string, std::uint64_t, std::uint32_t);

    std::atomic<std::uint64_t> repository_generation_{0};
    std::mutex connection_mutex_;
    std::optional<ConnectionEntry> connection_;
    std::mutex retention_mutex_;
    std::optional<RetentionEntry> retention_;
};

// Empties both caches and raises the repository generation. Never fails; safe at any time.
void clear_session_caches(SessionCaches& caches);

// How many times the caches were cleared. Read it before a session request; store only if unchanged.
std::uint64_t repository_generation(const SessionCaches& caches);

// A copy of the cached session for this owner key (exact text) and account generation while it is still
// valid at `now`; nothing otherwise.
std::optional<CachedRepositorySession> cached_repository_session(SessionCaches& caches, std::string_view owner_account,
                                                                 std::uint64_t generation, SteadyInstant now);

// Stores a session obtained for the owner and generation, with the hold on its Kopia files, unless the caches
// were cleared since `repository_generation_seen` was read. Valid for max(min(expires_in - 30, expires_in / 2), 1)
// seconds from `received_at`, the moment the session reply arrived: a run that takes the session has at least half
// of its keys' lifetime ahead. Replaces any entry; an entry dropped here or by a clear
// gives up its hold, so its files go once no running work holds them. True when stored.
bool store_repository_session(SessionCaches& caches, const RepoSession& session, KopiaSessionHold files,
                              std::string owner_account, std::uint64_t generation, SteadyInstant received_at,
                              std::uint64_t repository_generation_seen);

// True when exactly this count was applied last for this owner and generation.
bool retention_already_applied(SessionCaches& caches, std::string_view owner_account, std::uint64_t generation,
                               std::uint32_t keep_latest);
void remember_applied_retention(SessionCaches& caches, std::string owner_account, std::uint64_t generation,
                                std::uint32_t keep_latest);

} // namespace hoardline
