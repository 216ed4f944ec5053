/*
 * Wraps one SQLite handle: opens it, runs SQL text through it and closes it when the Connection
 * dies. Text becomes a Statement in exec or prepare, is stepped until Step::Done, and run then
 * returns the handle's change count. SQLite's failures come back as error results, not exceptions.
 * An installed fault hook is asked after each successful prepare and handed to each Statement,
 * while rollback_quietly bypasses it.
 */
#include "db/connection.hpp"

#include "common/log.hpp"
#include "db/sqlite_error.hpp"

#include <fmt/format.h>
#include <utility>

namespace hoardline {
namespace {

bool only_white_space(const char* begin, const char* end) {
    for (const char* p = begin; p < end; ++p) {
        if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' && *p != '\f' && *p != '\v') {
            return false;
        }
    }
    return true;
}

} // namespace

Result<Connection> Connection::open(const std::filesystem::path& file) {
    std::string name = file.string();
    // With URI names accepted, a plain path that begins with "file:" would be read as a URI.
    if (name.starts_with("file:")) {
        name = "./" + name;
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(
        name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails; the message is read from it
        // first, then it is closed.
        Error error = sqlite_error(db, rc);
        sqlite3_close(db);
        return fail(std::move(error));
    }
    // The Connection owns the handle from here, so the early return below closes it.
    Connection connection(db);
    rc = sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
    if (rc != SQLITE_OK) {
        return fail(sqlite_error(db, rc));
    }
    return connection;
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), faults_(std::move(other.faults_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        // Closing a null handle, as a moved-from Connection holds, does nothing.
        sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
        faults_ = std::move(other.faults_);
    }
    return *this;
}

Connection::~Connection() {
    sqlite3_close_v2(db_);
}

// Works through the batch by moving to the tail SQLite reports after each statement. No
// transaction is opened here, so when the third of five statements fails, the first two keep their
// effect unless the caller began one.
Status Connection::exec(std::string_view batch) {
    const char* rest = batch.data();
    const char* end = batch.data() + batch.size();
    while (rest < end && !only_white_space(rest, end)) {
        sqlite3_stmt* raw = nullptr;
        const char* next = nullptr;
        int rc = sqlite3_prepare_v2(db_, rest, static_cast<int>(end - rest), &raw, &next);
        if (rc != SQLITE_OK) {
            return fail(sqlite_error(db_, rc));
        }
        rest = next;
        if (raw == nullptr) {
            continue; // a comment or a lone semicolon
        }
        Statement statement(raw, db_, faults_);
        if (faults_ && faults_->should_fail()) {
            return fail(injected_fault_error(faults_->seen()));
        }
        for (;;) {
            auto step = statement.step();
            if (!step) {
                return fail(step.error());
            }
            if (*step == Step::Done) {
                break;
            }
        }
    }
    return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
    if (rc != SQLITE_OK) {
        return fail(sqlite_error(db_, rc));
    }
    if (raw == nullptr) {
        return fail("The statement text holds no statement");
    }
    Statement statement(raw, db_, faults_);
    // Only white space may follow: "SELECT 1; " passes, while "SELECT 1; SELECT 2" fails, and so
    // does a trailing comment.
    if (!only_white_space(tail, sql.data() + sql.size())) {
        return fail("The statement text holds more than one statement");
    }
    if (faults_ && faults_->should_fail()) {
        return fail(injected_fault_error(faults_->seen()));
    }
    return statement;
}

Result<std::int64_t> Connection::run(std::string_view sql, std::initializer_list<SqlValue> params) {
    auto statement = prepare(sql);
    if (!statement) {
        return fail(statement.error());
    }
    if (auto st = statement->bind_all(params); !st) {
        return fail(st.error());
    }
    return run(*statement);
}

Result<std::int64_t> Connection::run(Statement& statement) {
    for (;;) {
        auto step = statement.step();
        if (!step) {
            return fail(step.error());
        }
        if (*step == Step::Done) {
            // Only INSERT, UPDATE and DELETE set this count; after another kind of statement it
            // still holds the figure of an earlier one.
            return changes();
        }
    }
}

std::int64_t Connection::changes() const {
    return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

bool Connection::in_transaction() const {
    return sqlite3_get_autocommit(db_) == 0;
}

// Asks for an open transaction first because SQLite ends it by itself on some errors, and a
// ROLLBACK would then fail.
void Connection::rollback_quietly() {
    // Outside the fault hook: the rollback is the recovery the tests wait for.
    if (in_transaction() && sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK) {
        log_message("db", "rollback failed: {}", sqlite3_errmsg(db_));
    }
}

} // namespace hoardline
