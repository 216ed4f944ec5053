#include "db/open_database.hpp"

#include "common/text.hpp"
#include "db/schema_steps.hpp"
#include "platform/data_dir.hpp"

#include <array>
#include <fmt/format.h>
#include <string_view>

namespace hoardline {
namespace {

// The journal mode stays with the file, but foreign key enforcement is by default off for a new
// connection and has to be switched on at every open.
constexpr std::string_view PRAGMAS = "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;";

// Tables that exist are left as they are, so a column added here reaches only a store that lacks
// the table. backup_profiles allows a null owner for its legacy rows, while database_profiles
// demands one.
constexpr std::string_view SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS backup_history (
    id TEXT PRIMARY KEY,
    filename TEXT NOT NULL,
    remote_key TEXT NOT NULL,
    size INTEGER NOT NULL DEFAULT 0,
    encrypted_size INTEGER NOT NULL DEFAULT 0,
    started_at TEXT NOT NULL,
    completed_at TEXT,
    status TEXT NOT NULL DEFAULT 'pending'
);
CREATE TABLE IF NOT EXISTS backup_profiles (
    id TEXT PRIMARY KEY,
    owner_account TEXT,
    name TEXT NOT NULL,
    source_path TEXT NOT NULL,
    schedule TEXT,
    retention INTEGER DEFAULT 0,
    folder TEXT NOT NULL DEFAULT '/',
    enabled INTEGER DEFAULT 1,
    last_run TEXT,
    next_run TEXT,
    retry_count INTEGER NOT NULL DEFAULT 0,
    retry_at TEXT,
    last_error TEXT,
    last_error_code TEXT,
    schedule_state TEXT NOT NULL DEFAULT 'scheduled',
    vault_id TEXT,
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS database_profiles (
    id TEXT PRIMARY KEY,
    owner_account TEXT NOT NULL,
    name TEXT NOT NULL,
    connection_url TEXT NOT NULL,
    dump_executable TEXT NOT NULL,
    client_executable TEXT NOT NULL,
    selection_mode TEXT NOT NULL,
    databases_json TEXT NOT NULL DEFAULT '[]',
    tables_json TEXT NOT NULL DEFAULT '[]',
    include_new_databases INTEGER NOT NULL DEFAULT 0,
    include_create_statements INTEGER NOT NULL DEFAULT 1,
    include_users_and_grants INTEGER NOT NULL DEFAULT 0,
    schedule TEXT,
    retention INTEGER NOT NULL DEFAULT 0,
    folder TEXT NOT NULL DEFAULT '/',
    enabled INTEGER NOT NULL DEFAULT 1,
    last_run TEXT,
    next_run TEXT,
    retry_count INTEGER NOT NULL DEFAULT 0,
    retry_at TEXT,
    last_error TEXT,
    last_error_code TEXT,
    schedule_state TEXT NOT NULL DEFAULT 'scheduled',
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS file_snapshots (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    profile_id TEXT NOT NULL,
    file_path TEXT NOT NULL,
    file_hash TEXT NOT NULL,
    file_size INTEGER NOT NULL,
    modified_at TEXT NOT NULL,
    backup_id TEXT NOT NULL,
    UNIQUE(profile_id, file_path)
);
CREATE TABLE IF NOT EXISTS app_metadata (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS byos_vaults (
    id TEXT PRIMARY KEY,
    owner_account TEXT NOT NULL,
    label TEXT NOT NULL,
    provider TEXT NOT NULL,
    endpoint TEXT NOT NULL,
    region TEXT NOT NULL,
    bucket TEXT NOT NULL,
    prefix TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_byos_vaults_owner ON byos_vaults(owner_account);
CREATE TABLE IF NOT EXISTS unfinished_restores (
    temporary TEXT PRIMARY KEY,
    destination TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS unfinished_backups (
    run_id TEXT PRIMARY KEY,
    owner_account TEXT NOT NULL,
    sources TEXT NOT NULL,
    started_at TEXT NOT NULL,
    abandoned INTEGER NOT NULL DEFAULT 0
);
)sql";

// The path as text, with every byte that is not valid UTF-8 shown as U+FFFD.
std::string display_path(const std::filesystem::path& path) {
    const std::string& raw = path.native();
    std::string out;
    for (std::size_t pos = 0; pos < raw.size();) {
        std::size_t start = pos;
        // decode_utf8 moves pos past the bytes it took, and piece is that stretch.
        char32_t cp = decode_utf8(raw, pos);
        std::string_view piece(raw.data() + start, pos - start);
        // A byte such as 0xFF decodes to U+FFFD from a piece that is not U+FFFD's own three bytes,
        // so those three are written in its place; other pieces are copied unchanged.
        out += (cp == U'\uFFFD' && piece != "\xEF\xBF\xBD") ? std::string_view("\xEF\xBF\xBD") : piece;
    }
    return out;
}

// The store and the files SQLite keeps beside it; SQLite gives a new journal the store's own mode.
constexpr std::array<std::string_view, 4> STORE_FILE_SUFFIXES = {"", "-wal", "-shm", "-journal"};

Status make_store_files_private(const std::filesystem::path& file) {
    // For a store named x.db this visits x.db, x.db-wal, x.db-shm and x.db-journal, and stops at
    // the first failure.
    for (std::string_view suffix : STORE_FILE_SUFFIXES) {
        if (auto st = make_private_file(file.string() + std::string(suffix), false); !st) {
            return st;
        }
    }
    return {};
}

} // namespace

Result<Connection> open_database(const std::filesystem::path& data_dir, std::shared_ptr<FaultHook> faults) {
    if (auto st = create_data_dir(data_dir); !st) {
        return fail(st.error().context("Failed to create data directory"));
    }
    const auto file = data_dir / DATABASE_FILE_NAME;
    // Created private before SQLite sees it; whatever is in the way is left for SQLite to name.
    static_cast<void>(make_private_file(file, true));
    auto db = Connection::open(file);
    if (!db) {
        return fail(db.error().context(fmt::format("Failed to open DB at {}", display_path(file))));
    }
    // Covers files left beside the store by an earlier start, and comes before any statement so
    // that what SQLite creates next takes the private mode.
    if (auto st = make_store_files_private(file); !st) {
        return fail(st.error().context(fmt::format("Failed to open DB at {}", display_path(file))));
    }
    db->set_fault_hook(std::move(faults));
    if (auto st = db->exec(PRAGMAS); !st) {
        return fail(st.error().context("Failed to set PRAGMA"));
    }
    // Runs outside a transaction: after a failure the tables already made stay, and the next open
    // passes over them.
    if (auto st = db->exec(SCHEMA); !st) {
        return fail(st.error().context("Failed to run DB schema"));
    }
    if (auto st = open_schema_steps(*db); !st) {
        return fail(st.error());
    }
    return db;
}

} // namespace hoardline
