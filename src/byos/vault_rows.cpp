/*
 * Reads and writes the database rows of vaults, and counts rows to find duplicates and vaults
 * still in use. The queries on the vault table carry the owner as well as any vault id, so one
 * account's request does not reach another's row. Most functions work on a connection handed in by
 * the caller, who can thus put several of them under one lock. Loading a single vault takes the
 * state's lock itself.
 */
#include "byos/vault_rows.hpp"

#include "db/query_helpers.hpp"
#include "db/row_reader.hpp"
#include "profiles/profile_commands.hpp"

namespace hoardline {
namespace {

// The column order is the contract with read_byos_vault_row, which reads by position 0 to 8;
// change both together. The closing line break separates the list from the FROM that each query
// appends.
constexpr std::string_view SELECT_VAULT =
    "SELECT id, owner_account, label, provider, endpoint, region, bucket, prefix, created_at\n";

Result<ByosVault> read_byos_vault_row(const Statement& statement) {
    RowReader row(statement);
    // `available` is not a column. It starts unset and is filled in by callers that have looked at
    // the drive.
    ByosVault vault{.id = row.text(0),
                    .owner_account = row.text(1),
                    .label = row.text(2),
                    .provider = row.text(3),
                    .endpoint = row.text(4),
                    .region = row.text(5),
                    .bucket = row.text(6),
                    .prefix = row.text(7),
                    .created_at = row.text(8),
                    .available = std::nullopt};
    // Checked after the reads: the row reader gathers their outcome, so one test covers the nine
    // columns.
    if (Status read = row.status(); !read) {
        return fail(read.error());
    }
    return vault;
}

Result<std::uint32_t> query_count_row(Connection& db, std::string_view sql, std::initializer_list<SqlValue> params) {
    return load_row<std::uint32_t>(
        db, sql, params, [](const Statement& statement) { return statement.uint32(0); }, "COUNT(*) gave no row");
}

// Success means that the statement ran, not that it changed something: an update or delete
// matching no row also succeeds. Callers that need the row to exist have to load it first.
Status run_ignoring_count(Connection& db, std::string_view sql, std::initializer_list<SqlValue> params) {
    auto changed = db.run(sql, params);
    if (!changed) {
        return fail(std::move(changed.error()));
    }
    return {};
}

} // namespace

// Takes the lock itself, unlike the functions below, so call it without holding the lock. A vault
// of another owner gives the same "not connected" answer as an unknown id.
Result<ByosVault> load_byos_vault(AppStateWrapper& state, std::string_view vault_id, std::string_view owner) {
    auto locked = state.lock();
    return load_row<ByosVault>(locked->store,
                               std::string(SELECT_VAULT) + "FROM byos_vaults WHERE id = ?1 AND owner_account = ?2",
                               {vault_id, owner}, read_byos_vault_row, VAULT_NOT_CONNECTED);
}

Result<std::vector<ByosVault>> list_byos_vaults(Connection& db, std::string_view owner) {
    return list_rows<ByosVault>(
        db, std::string(SELECT_VAULT) + "FROM byos_vaults WHERE owner_account = ?1 ORDER BY created_at DESC", {owner},
        read_byos_vault_row, {});
}

// The values are bound in the order of the column list, ?1 to ?9, so a new column needs its place
// in both.
Status insert_byos_vault(Connection& db, const ByosVault& v) {
    return run_ignoring_count(
        db,
        "INSERT INTO byos_vaults (id, owner_account, label, provider, endpoint, region, bucket, prefix, created_at)\n"
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        {v.id, v.owner_account, v.label, v.provider, v.endpoint, v.region, v.bucket, v.prefix, v.created_at});
}

Status update_byos_vault_endpoint(Connection& db, std::string_view vault_id, std::string_view owner,
                                  std::string_view endpoint) {
    return run_ignoring_count(db, "UPDATE byos_vaults SET endpoint = ?1 WHERE id = ?2 AND owner_account = ?3",
                              {endpoint, vault_id, owner});
}

Status delete_byos_vault(Connection& db, std::string_view vault_id, std::string_view owner) {
    return run_ignoring_count(db, "DELETE FROM byos_vaults WHERE id = ?1 AND owner_account = ?2", {vault_id, owner});
}

// A drive vault matches on its folder, ignoring case, or on its marker in `bucket`:
// "/media/USB/Vault" and "/media/usb/vault" count as one, and so does the same marker under a new
// path. A bucket matches when endpoint, bucket and prefix are all exactly equal, so one bucket
// with the prefixes "a/" and "b/" makes two destinations.
Result<std::uint32_t> count_same_destination(Connection& db, const ByosVault& v) {
    if (v.provider == "filesystem") {
        return query_count_row(db,
                               "SELECT COUNT(*) FROM byos_vaults WHERE owner_account = ?1 AND provider = 'filesystem' "
                               "AND (lower(endpoint) = lower(?2) OR bucket = ?3)",
                               {v.owner_account, v.endpoint, v.bucket});
    }
    return query_count_row(db,
                           "SELECT COUNT(*) FROM byos_vaults WHERE owner_account = ?1 AND endpoint = ?2 AND bucket = "
                           "?3 AND prefix = ?4",
                           {v.owner_account, v.endpoint, v.bucket, v.prefix});
}

// Leaving out the vault's own id lets it be pointed at the folder it already has, which then
// counts as 0.
Result<std::uint32_t> count_other_filesystem_vaults_at(Connection& db, std::string_view owner,
                                                       std::string_view vault_id, std::string_view folder) {
    return query_count_row(db,
                           "SELECT COUNT(*) FROM byos_vaults WHERE owner_account = ?1 AND provider = 'filesystem' AND "
                           "id != ?2 AND lower(endpoint) = lower(?3)",
                           {owner, vault_id, folder});
}

// Counts by vault id alone, without an owner, so a profile naming the vault counts whichever
// account it belongs to.
Result<std::uint32_t> count_profiles_using_vault(Connection& db, std::string_view vault_id) {
    return query_count_row(db, "SELECT COUNT(*) FROM backup_profiles WHERE vault_id = ?1", {vault_id});
}

} // namespace hoardline
