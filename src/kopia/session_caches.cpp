#include "kopia/session_caches.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

namespace hoardline {

namespace {

// Subtracted from a session's lifetime so that a reused session never expires mid-run.
constexpr std::uint64_t SESSION_EXPIRY_MARGIN_SECONDS = 30;
// Far beyond any real session; keeps the deadline inside the clock's range.
constexpr std::uint64_t MAX_LIFETIME_SECONDS = std::uint64_t{1} << 32;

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

struct SessionCaches {
    std::atomic<std::uint64_t> repository_generation{0};
    std::mutex connection_mutex;
    std::optional<ConnectionEntry> connection;
    std::mutex retention_mutex;
    std::optional<RetentionEntry> retention;
};

SessionCaches& caches() {
    // Never destroyed: engine work still finishing at exit may reach it.
    static auto* instance = new SessionCaches();
    return *instance;
}

} // namespace

void clear_global_session_caches() {
    SessionCaches& c = caches();
    c.repository_generation.fetch_add(1);
    // Dropped after the lock is released: giving up the last hold removes the session's files.
    std::optional<ConnectionEntry> dropped;
    {
        std::lock_guard lock(c.connection_mutex);
        dropped = std::exchange(c.connection, std::nullopt);
    }
    std::lock_guard lock(c.retention_mutex);
    c.retention.reset();
}

std::uint64_t repository_generation() {
    return caches().repository_generation.load();
}

std::optional<CachedRepositorySession> cached_repository_session(std::string_view owner_account,
                                                                 std::uint64_t generation, SteadyInstant now) {
    SessionCaches& c = caches();
    std::lock_guard lock(c.connection_mutex);
    if (!c.connection || c.connection->owner_account != owner_account || c.connection->generation != generation ||
        !(now < c.connection->valid_until)) {
        return std::nullopt;
    }
    return CachedRepositorySession{c.connection->session, c.connection->files};
}

bool store_repository_session(const RepoSession& session, KopiaSessionHold files, std::string owner_account,
                              std::uint64_t generation, SteadyInstant received_at,
                              std::uint64_t repository_generation_seen) {
    const std::uint64_t lifetime =
        std::max<std::uint64_t>(session.expires_in - std::min(session.expires_in, SESSION_EXPIRY_MARGIN_SECONDS), 1);
    ConnectionEntry entry{session, std::move(files), std::move(owner_account),
                          received_at + std::chrono::seconds(static_cast<std::int64_t>(
                                            std::min<std::uint64_t>(lifetime, MAX_LIFETIME_SECONDS))),
                          generation};
    SessionCaches& c = caches();
    std::optional<ConnectionEntry> replaced; // dropped once the lock is released
    // Compared under the slot's lock: a clear raises the counter before it takes this lock, so it either
    // sees the stored entry and drops it, or this store sees the raised counter.
    std::lock_guard lock(c.connection_mutex);
    if (c.repository_generation.load() != repository_generation_seen) {
        return false;
    }
    replaced = std::exchange(c.connection, std::move(entry));
    return true;
}

bool retention_already_applied(std::string_view owner_account, std::uint64_t generation, std::uint32_t keep_latest) {
    SessionCaches& c = caches();
    std::lock_guard lock(c.retention_mutex);
    return c.retention && c.retention->owner_account == owner_account && c.retention->generation == generation &&
           c.retention->keep_latest == keep_latest;
}

void remember_applied_retention(std::string owner_account, std::uint64_t generation, std::uint32_t keep_latest) {
    SessionCaches& c = caches();
    std::lock_guard lock(c.retention_mutex);
    c.retention = RetentionEntry{std::move(owner_account), generation, keep_latest};
}

} // namespace hoardline
