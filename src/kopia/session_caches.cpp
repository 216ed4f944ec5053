#include "kopia/session_caches.hpp"

#include <algorithm>
#include <utility>

namespace hoardline {

namespace {

// Subtracted from a session's lifetime so that a reused session never expires as a run starts.
constexpr std::uint64_t SESSION_EXPIRY_MARGIN_SECONDS = 30;
// A reused session has at least this share of its lifetime ahead: Kopia signs a whole run, backup, restore,
// maintenance or deletion, with the keys it starts with.
constexpr std::uint64_t SESSION_REUSE_DIVISOR = 2;
// Far beyond any real session; keeps the deadline inside the clock's range.
constexpr std::uint64_t MAX_LIFETIME_SECONDS = std::uint64_t{1} << 32;

} // namespace

void clear_session_caches(SessionCaches& c) {
    c.repository_generation_.fetch_add(1);
    // Dropped after the lock is released: giving up the last hold removes the session's files.
    std::optional<SessionCaches::ConnectionEntry> dropped;
    {
        std::lock_guard lock(c.connection_mutex_);
        dropped = std::exchange(c.connection_, std::nullopt);
    }
    std::lock_guard lock(c.retention_mutex_);
    c.retention_.reset();
}

std::uint64_t repository_generation(const SessionCaches& c) {
    return c.repository_generation_.load();
}

std::optional<CachedRepositorySession> cached_repository_session(SessionCaches& c, std::string_view owner_account,
                                                                 std::uint64_t generation, SteadyInstant now) {
    std::lock_guard lock(c.connection_mutex_);
    if (!c.connection_ || c.connection_->owner_account != owner_account || c.connection_->generation != generation ||
        !(now < c.connection_->valid_until)) {
        return std::nullopt;
    }
    return CachedRepositorySession{c.connection_->session, c.connection_->files};
}

bool store_repository_session(SessionCaches& c, const RepoSession& session, KopiaSessionHold files,
                              std::string owner_account, std::uint64_t generation, SteadyInstant received_at,
                              std::uint64_t repository_generation_seen) {
    const std::uint64_t lifetime = std::max<std::uint64_t>(
        std::min(session.expires_in - std::min(session.expires_in, SESSION_EXPIRY_MARGIN_SECONDS),
                 session.expires_in / SESSION_REUSE_DIVISOR),
        1);
    SessionCaches::ConnectionEntry entry{session, std::move(files), std::move(owner_account),
                                         received_at + std::chrono::seconds(static_cast<std::int64_t>(
                                                           std::min<std::uint64_t>(lifetime, MAX_LIFETIME_SECONDS))),
                                         generation};
    std::optional<SessionCaches::ConnectionEntry> replaced; // dropped once the lock is released
    // Compared under the slot's lock: a clear raises the counter before it takes this lock, so it either
    // sees the stored entry and drops it, or this store sees the raised counter.
    std::lock_guard lock(c.connection_mutex_);
    if (c.repository_generation_.load() != repository_generation_seen) {
        return false;
    }
    replaced = std::exchange(c.connection_, std::move(entry));
    return true;
}

bool retention_already_applied(SessionCaches& c, std::string_view owner_account, std::uint64_t generation,
                               std::uint32_t keep_latest) {
    std::lock_guard lock(c.retention_mutex_);
    return c.retention_ && c.retention_->owner_account == owner_account && c.retention_->generation == generation &&
           c.retention_->keep_latest == keep_latest;
}

void remember_applied_retention(SessionCaches& c, std::string owner_account, std::uint64_t generation,
                                std::uint32_t keep_latest) {
    std::lock_guard lock(c.retention_mutex_);
    c.retention_ = SessionCaches::RetentionEntry{std::move(owner_account), generation, keep_latest};
}

} // namespace hoardline
