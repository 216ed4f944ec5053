/*
 * Reads and writes single rows of the app_metadata key/value table and keeps the installation ID
 * in one of them. Both lookups end in read_one_text, which tells a missing row from a failed read.
 * Creating the ID builds on that: read, insert if absent, read again, and check the format of
 * whatever is stored.
 */
#include "db/app_metadata.hpp"

#include "common/uuid.hpp"

namespace hoardline {
namespace {

// The key is spelled out here and again in the insert of load_or_create_installation_id; if the
// two differed, the re-read would not find the new row.
constexpr std::string_view SELECT_INSTALLATION_ID = "SELECT value FROM app_metadata WHERE key = 'installation_id'";

// One row, one text column: none when there is no row.
Result<std::optional<std::string>> read_one_text(Statement& statement) {
    auto step = statement.step();
    if (!step) {
        return fail(step.error());
    }
    // Done on the first step means that no row matched; a column may be read only while the
    // statement stands on a row.
    if (*step == Step::Done) {
        return std::optional<std::string>();
    }
    auto value = statement.text(0);
    if (!value) {
        return fail(value.error());
    }
    return std::optional<std::string>(std::move(*value));
}

Result<std::optional<std::string>> read_installation_id(Connection& db) {
    auto statement = db.prepare(SELECT_INSTALLATION_ID);
    if (!statement) {
        return fail(statement.error());
    }
    return read_one_text(*statement);
}

Result<std::string> checked_installation_id(std::string value) {
    if (!is_lowercase_uuid(value)) {
        return fail("The stored installation ID is not a 36-character lower-case UUID");
    }
    return value;
}

} // namespace

Result<std::optional<std::string>> get_app_metadata(Connection& db, std::string_view key) {
    auto statement = db.prepare("SELECT value FROM app_metadata WHERE key = ?1");
    if (!statement) {
        return fail(statement.error());
    }
    if (auto st = statement->bind(1, key); !st) {
        return fail(st.error());
    }
    return read_one_text(*statement);
}

Status set_app_metadata(Connection& db, std::string_view key, std::string_view value) {
    // One statement covers both cases: when the key exists, excluded.value is the value the insert
    // tried to add, so the row is rewritten in place.
    auto changed = db.run("INSERT INTO app_metadata (key, value) VALUES (?1, ?2)\n"
                          "         ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                          {key, value});
    if (!changed) {
        return fail(changed.error());
    }
    return {};
}

Status delete_app_metadata(Connection& db, std::string_view key) {
    auto changed = db.run("DELETE FROM app_metadata WHERE key = ?1", {key});
    if (!changed) {
        return fail(changed.error());
    }
    return {};
}

Result<std::string> load_or_create_installation_id(Connection& db) {
    // A failed first read is not final: the insert below ignores an existing row and the re-read decides.
    if (auto stored = read_installation_id(db); stored && *stored) {
        return checked_installation_id(std::move(**stored));
    }
    auto fresh = new_uuid_v4();
    if (!fresh) {
        return fail(fresh.error());
    }
    auto inserted = db.run("INSERT OR IGNORE INTO app_metadata (key, value) VALUES ('installation_id', ?1)", {*fresh});
    if (!inserted) {
        return fail(inserted.error());
    }
    // Returns what the table holds, not `fresh`: if a row was already there, the insert changed
    // nothing and the new UUID is dropped.
    auto stored = read_installation_id(db);
    if (!stored) {
        return fail(stored.error().context("Failed to persist installation ID"));
    }
    if (!*stored) {
        return fail(Error("no row").context("Failed to persist installation ID"));
    }
    return checked_installation_id(std::move(**stored));
}

} // namespace hoardline
