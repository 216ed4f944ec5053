/*
 * Brings a store's schema up to SCHEMA_VERSION by walking an ordered list of steps and keeping the
 * number reached in SQLite's user_version. Numbered steps at or below the stored number are
 * skipped; unnumbered ones run during the open pass. Opening stops at the first step whose body is
 * not installed, and the finishing pass walks the same list again from the stored number. Since a
 * number is written after its step has succeeded, an interrupted step is repeated, so the steps
 * have to tolerate running twice.
 */
#include "db/schema_steps.hpp"

#include <array>
#include <fmt/format.h>
#include <span>
#include <string>
#include <string_view>

namespace hoardline {
namespace {

constexpr std::string_view MIGRATE_CONTEXT = "Failed to migrate DB schema";

constexpr std::array<std::string_view, 1> HISTORY_PROFILE_COLUMN = {
    "ALTER TABLE backup_history ADD COLUMN profile_id TEXT;"};
// SQLite accepts a NOT NULL column in ALTER TABLE only with a non-null default, which existing
// rows then read as their value.
constexpr std::array<std::string_view, 1> PROFILE_FOLDER_COLUMN = {
    "ALTER TABLE backup_profiles ADD COLUMN folder TEXT NOT NULL DEFAULT '/';"};
constexpr std::array<std::string_view, 1> PROFILE_OWNER_COLUMN = {
    "ALTER TABLE backup_profiles ADD COLUMN owner_account TEXT;"};
// One statement per column lets add_columns skip those already present. If an earlier run stopped
// after two of the five, the next run passes over these two and adds the other three.
constexpr std::array<std::string_view, 5> PROFILE_RETRY_COLUMNS = {
    "ALTER TABLE backup_profiles ADD COLUMN retry_count INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE backup_profiles ADD COLUMN retry_at TEXT",
    "ALTER TABLE backup_profiles ADD COLUMN last_error TEXT",
    "ALTER TABLE backup_profiles ADD COLUMN last_error_code TEXT",
    "ALTER TABLE backup_profiles ADD COLUMN schedule_state TEXT NOT NULL DEFAULT 'scheduled'",
};
constexpr std::array<std::string_view, 1> PROFILE_VAULT_COLUMN = {
    "ALTER TABLE backup_profiles ADD COLUMN vault_id TEXT"};

constexpr std::string_view PROFILE_OWNER_INDEX = "CREATE INDEX IF NOT EXISTS idx_backup_profiles_owner_account\n"
                                                 "ON backup_profiles(owner_account)";
constexpr std::string_view DATABASE_PROFILE_OWNER_INDEX =
    "CREATE INDEX IF NOT EXISTS idx_database_profiles_owner_account\n"
    "ON database_profiles(owner_account)";

// Disabled profiles have no pending run, retry or error.
constexpr std::string_view NORMALIZE_DISABLED_PROFILES =
    "UPDATE backup_profiles\n"
    "SET next_run = NULL, retry_count = 0, retry_at = NULL,\n"
    "last_error = NULL, last_error_code = NULL, schedule_state = 'disabled'\n"
    "WHERE enabled = 0";
constexpr std::string_view NORMALIZE_DISABLED_DATABASE_PROFILES =
    "UPDATE database_profiles\n"
    "SET next_run = NULL, retry_count = 0, retry_at = NULL,\n"
    "last_error = NULL, last_error_code = NULL, schedule_state = 'disabled'\n"
    "WHERE enabled = 0";

// Zero is free for this mark because the numbered steps start at 1.
constexpr std::uint32_t EVERY_OPEN = 0;

// One entry of the list: added columns, one statement, or the body a higher module installs.
struct SchemaStep {
    std::uint32_t version; // EVERY_OPEN: not numbered, runs on every open
    std::string_view context;
    std::span<const std::string_view> columns;
    std::string_view statement;
    // Points at a member of InstalledSchemaSteps, not at a function, so the list can stay
    // constexpr while the body is supplied at run time.
    std::function<Status(Connection&)> InstalledSchemaSteps::*body = nullptr;
};

// List order is execution order, and later entries depend on earlier ones: the owner index needs
// the column from step 3, and the profile normalization needs the columns from step 5. Numbers
// must rise down the list, because a step numbered at or below the one just reached would be
// skipped.
constexpr std::array<SchemaStep, 10> STEPS = {{
    {.version = 1, .context = MIGRATE_CONTEXT, .columns = HISTORY_PROFILE_COLUMN},
    {.version = 2, .context = MIGRATE_CONTEXT, .columns = PROFILE_FOLDER_COLUMN},
    {.version = 3, .context = MIGRATE_CONTEXT, .columns = PROFILE_OWNER_COLUMN},
    {.version = 4, .context = "Failed to index profile ownership", .statement = PROFILE_OWNER_INDEX},
    {.version = 5, .context = MIGRATE_CONTEXT, .columns = PROFILE_RETRY_COLUMNS},
    {.version = 6, .context = MIGRATE_CONTEXT, .columns = PROFILE_VAULT_COLUMN},
    {.version = EVERY_OPEN,
     .context = "Failed to normalize disabled profile schedule state",
     .statement = NORMALIZE_DISABLED_PROFILES},
    {.version = 7, .context = "Failed to index database profile ownership", .statement = DATABASE_PROFILE_OWNER_INDEX},
    {.version = EVERY_OPEN,
     .context = "Failed to normalize disabled database profile schedule state",
     .statement = NORMALIZE_DISABLED_DATABASE_PROFILES},
    {.version = SCHEDULE_TIMES_STEP, .body = &InstalledSchemaSteps::schedule_times_to_local},
}};

// Appending a step without raising SCHEMA_VERSION, or the reverse, fails to compile.
static_assert(STEPS.back().version == SCHEMA_VERSION);

Error in_context(Error error, std::string_view context) {
    return context.empty() ? std::move(error) : std::move(error).context(std::string(context));
}

// True when a column was added. One already there is the normal case on a store that had the step before the
// numbering; any other failure would leave the schema short of a column the queries need.
Result<bool> add_columns(Connection& db, std::span<const std::string_view> columns) {
    bool added = false;
    for (std::string_view sql : columns) {
        auto st = db.exec(sql);
        // SQLite says so only in words: its code is the generic SQLITE_ERROR.
        if (!st && !st.error().message().starts_with("duplicate column name:")) {
            return fail(st.error());
        }
        // One new column is enough for true; the result is false when all of them were already
        // there.
        added = added || st.has_value();
    }
    return added;
}

// True when the step changed the store (or may have), so its number is written at once.
Result<bool> apply(Connection& db, const SchemaStep& step, const std::function<Status(Connection&)>* body) {
    // A body takes precedence over columns, and columns over the statement, so an entry should
    // fill in just one of the three.
    if (body != nullptr) {
        if (Status st = (*body)(db); !st) {
            return fail(st.error());
        }
        return true;
    }
    if (!step.columns.empty()) {
        return add_columns(db, step.columns);
    }
    if (auto changed = db.run(step.statement); !changed) {
        return fail(changed.error());
    }
    return true;
}

Status write_version(Connection& db, std::uint32_t version) {
    return db.exec(fmt::format("PRAGMA user_version = {};", version));
}

enum class Pass { Open, Finish };

// A store at 0 that already has all the columns shows how numbers are written: steps 1 to 3 change
// nothing and write nothing, then the index of step 4 counts as a change and writes 4, covering
// all four. Steps 5 and 6 again wait, and step 7 writes 7.
Status run_steps(Connection& db, const InstalledSchemaSteps& installed, Pass pass) {
    auto stored = schema_version(db);
    if (!stored) {
        return fail(stored.error().context(std::string(MIGRATE_CONTEXT)));
    }
    std::uint32_t reached = *stored;
    const SchemaStep* unwritten = nullptr; // the last step run whose number is not written yet
    for (const SchemaStep& step : STEPS) {
        if (step.version == EVERY_OPEN) {
            if (pass == Pass::Open) {
                // The result's flag is ignored because these steps have no number to record.
                if (auto done = apply(db, step, nullptr); !done) {
                    return fail(in_context(done.error(), step.context));
                }
            }
            continue;
        }
        // A store numbered above this list's last step passes through here with no numbered step
        // run.
        if (step.version <= reached) {
            continue;
        }
        const std::function<Status(Connection&)>* body = step.body ? &(installed.*step.body) : nullptr;
        // Stopping, rather than skipping ahead, keeps a later step from writing a higher number
        // that would hide this one for good. It is not an error: the pass returns success with the
        // store left at the earlier number.
        if (body != nullptr && !*body) {
            break;
        }
        auto changed = apply(db, step, body);
        if (!changed) {
            return fail(in_context(changed.error(), step.context));
        }
        reached = step.version;
        unwritten = &step;
        if (*changed) {
            if (Status st = write_version(db, reached); !st) {
                return fail(in_context(st.error(), step.context));
            }
            unwritten = nullptr;
        }
    }
    if (unwritten != nullptr) {
        if (Status st = write_version(db, reached); !st) {
            return fail(in_context(st.error(), unwritten->context));
        }
    }
    return {};
}

} // namespace

// A database whose user_version was never set reports 0, so all numbered steps apply to it.
Result<std::uint32_t> schema_version(Connection& db) {
    auto st = db.prepare("PRAGMA user_version");
    if (!st) {
        return fail(st.error());
    }
    auto step = st->step();
    if (!step) {
        return fail(step.error());
    }
    if (*step != Step::Row) {
        return fail("PRAGMA user_version returned no row");
    }
    auto version = st->int64(0);
    if (!version) {
        return fail(version.error());
    }
    // SQLite keeps a signed number; one below 0 was never written here and reads as a store before the numbering.
    return *version < 0 ? 0u : static_cast<std::uint32_t>(*version);
}

Status open_schema_steps(Connection& db, const InstalledSchemaSteps& installed) {
    return run_steps(db, installed, Pass::Open);
}

// Leaves out the unnumbered steps, which belong to the open pass. Once the last number is stored,
// a further call finds nothing to run.
Status finish_schema_steps(Connection& db, const InstalledSchemaSteps& installed) {
    return run_steps(db, installed, Pass::Finish);
}

} // namespace hoardline
