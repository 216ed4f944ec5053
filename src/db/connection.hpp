#pragma once

#include "common/error.hpp"
#include "db/fault_hook.hpp"
#include "db/statement.hpp"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string_view>

struct sqlite3;

namespace hoardline {

inline constexpr int BUSY_TIMEOUT_MS = 5000;

// The one connection to the local store. It is opened without SQLite's own mutex: the caller
// serialises every use (the application state's lock), so it must never be used from two
// threads at once.
class Connection {
public:
    // Read-write, created when missing, URI names accepted, busy timeout 5000 ms.
    static Result<Connection> open(const std::filesystem::path& file);

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    ~Connection();

    // Runs text that may hold several statements, none with parameters; rows are discarded.
    Status exec(std::string_view batch);

    // Exactly one statement; text holding a second statement is refused.
    Result<Statement> prepare(std::string_view sql);

    // Prepares one statement, binds the values to ?1, ?2, ..., steps it to the end and returns
    // the number of rows it changed.
    Result<std::int64_t> run(std::string_view sql, std::initializer_list<SqlValue> params = {});
    // Steps a prepared, bound statement to the end; the number of rows it changed.
    Result<std::int64_t> run(Statement& statement);

    // Rows changed by the most recent INSERT, UPDATE or DELETE.
    std::int64_t changes() const;

    // True while a transaction is open.
    bool in_transaction() const;

    // Test hook: every later prepare and step counts towards the hook's failure.
    void set_fault_hook(std::shared_ptr<FaultHook> hook) { faults_ = std::move(hook); }

private:
    friend class Transaction;
    explicit Connection(sqlite3* db) : db_(db) {}
    void rollback_quietly();

    sqlite3* db_ = nullptr;
    std::shared_ptr<FaultHook> faults_;
};

} // namespace hoardline
