#include "db/open_database.hpp"

#include "common/text.hpp"
#include "platform/data_dir.hpp"

#include <array>
#include <fmt/format.h>
#include <string_view>

namespace hoardline {
namespace {

constexpr std::string_view PRAGMAS = "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;";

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

constexpr std::string_view MIGRATE_CONTEXT = "Failed to migrate DB schema";

// Steps 5 to 7: columns that stores of earlier versions lack.
constexpr std::array<std::string_view, 3> EARLY_COLUMN_BATCHES = {
    "ALTER TABLE backup_history ADD COLUMN profile_id TEXT;",
    "ALTER TABLE backup_profiles ADD COLUMN folder TEXT NOT NULL DEFAULT '/';",
    "ALTER TABLE backup_profiles ADD COLUMN owner_account TEXT;",
};

constexpr std::string_view PROFILE_OWNER_INDEX = "CREATE INDEX IF NOT EXISTS idx_backup_profiles_owner_account\n"
                                                 "ON backup_profiles(owner_account)";

// Steps 9 and 10: the retry, state and vault columns.
constexpr std::array<std::string_view, 6> LATER_COLUMN_STATEMENTS = {
    "ALTER TABLE backup_profiles ADD COLUMN retry_count INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE backup_profiles ADD COLUMN retry_at TEXT",
    "ALTER TABLE backup_profiles ADD COLUMN last_error TEXT",
    "ALTER TABLE backup_profiles ADD COLUMN last_error_code TEXT",
    "ALTER TABLE backup_profiles ADD COLUMN schedule_state TEXT NOT NULL DEFAULT 'scheduled'",
    "ALTER TABLE backup_profiles ADD COLUMN vault_id TEXT",
};

// Disabled profiles have no pending run, retry or error; the table name is filled in.
constexpr std::string_view NORMALIZE_DISABLED =
    "UPDATE {}\n"
    "SET next_run = NULL, retry_count = 0, retry_at = NULL,\n"
    "last_error = NULL, last_error_code = NULL, schedule_state = 'disabled'\n"
    "WHERE enabled = 0";

constexpr std::string_view DATABASE_PROFILE_OWNER_INDEX =
    "CREATE INDEX IF NOT EXISTS idx_database_profiles_owner_account\n"
    "ON database_profiles(owner_account)";

// An added column that already exists is the normal case on a current store; any other
// failure would leave the schema short of a column the queries need, so it stops the open.
Status add_column(Connection& db, std::string_view sql) {
    auto st = db.exec(sql);
    if (!st && !st.error().message().starts_with("duplicate column name:")) {
        return fail(st.error().context(std::string(MIGRATE_CONTEXT)));
    }
    return {};
}

// The path as text, with every byte that is not valid UTF-8 shown as U+FFFD.
std::string display_path(const std::filesystem::path& path) {
    const std::string& raw = path.native();
    std::string out;
    for (std::size_t pos = 0; pos < raw.size();) {
        std::size_t start = pos;
        char32_t cp = decode_utf8(raw, pos);
        std::string_view piece(raw.data() + start, pos - start);
        out += (cp == U'\uFFFD' && piece != "\xEF\xBF\xBD") ? std::string_view("\xEF\xBF\xBD") : piece;
    }
    return out;
}

Status run_statement(Connection& db, std::string_view sql, std::string_view context) {
    auto changed = db.run(sql);
    if (!changed) {
        return fail(changed.error().context(std::string(context)));
    }
    return {};
}

Status migrate(Connection& db) {
    for (auto sql : EARLY_COLUMN_BATCHES) {
        if (auto st = add_column(db, sql); !st) {
            return st;
        }
    }
    if (auto st = run_statement(db, PROFILE_OWNER_INDEX, "Failed to index profile ownership"); !st) {
        return st;
    }
    for (auto sql : LATER_COLUMN_STATEMENTS) {
        if (auto st = add_column(db, sql); !st) {
            return st;
        }
    }
    if (auto st = run_statement(db, fmt::format(NORMALIZE_DISABLED, "backup_profiles"),
                                "Failed to normalize disabled profile schedule state");
        !st) {
        return st;
    }
    if (auto st = run_statement(db, DATABASE_PROFILE_OWNER_INDEX, "Failed to index database profile ownership"); !st) {
        return st;
    }
    return run_statement(db, fmt::format(NORMALIZE_DISABLED, "database_profiles"),
                         "Failed to normalize disabled database profile schedule state");
}

// The store and the files SQLite keeps beside it; SQLite gives a new journal the store's own mode.
constexpr std::array<std::string_view, 4> STORE_FILE_SUFFIXES = {"", "-wal", "-shm", "-journal"};

Status make_store_files_private(const std::filesystem::path& file) {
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
    if (auto st = make_store_files_private(file); !st) {
        return fail(st.error().context(fmt::format("Failed to open DB at {}", display_path(file))));
    }
    db->set_fault_hook(std::move(faults));
    if (auto st = db->exec(PRAGMAS); !st) {
        return fail(st.error().context("Failed to set PRAGMA"));
    }
    if (auto st = db->exec(SCHEMA); !st) {
        return fail(st.error().context("Failed to run DB schema"));
    }
    if (auto st = migrate(*db); !st) {
        return fail(st.error());
    }
    return db;
}

} // namespace hoardline
