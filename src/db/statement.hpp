#pragma once

#include "common/error.hpp"
#include "db/fault_hook.hpp"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;

namespace hoardline {

// A parameter: NULL, an integer or a text (copied by SQLite when bound).
using SqlValue = std::variant<std::monostate, std::int64_t, std::string_view>;

// None as NULL, a value as text.
SqlValue nullable(const std::optional<std::string>& text);
SqlValue nullable(std::optional<std::string_view> text);

// Booleans are stored as the integers 1 and 0.
inline SqlValue sql_bool(bool value) {
    return std::int64_t{value ? 1 : 0};
}

enum class Step { Row, Done };

enum class StorageClass { Integer, Real, Text, Blob, Null };

std::string_view storage_class_name(StorageClass value);

// One prepared statement. It must not outlive the connection that prepared it.
// The column getters check the stored value's class first: SQLite would convert silently.
class Statement {
public:
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    ~Statement();

    // Parameters are numbered from 1, as ?1, ?2, ... in the text.
    Status bind(int index, const SqlValue& value);
    // Binds the values to ?first, ?first+1, ... in order.
    Status bind_from(int first, std::initializer_list<SqlValue> values);
    Status bind_all(std::initializer_list<SqlValue> values) { return bind_from(1, values); }

    // Row when a row is ready to read, Done when the statement has finished; failures are errors.
    Result<Step> step();

    StorageClass storage_class(int column) const;
    std::string column_name(int column) const;

    Result<std::string> text(int column) const;
    Result<std::optional<std::string>> optional_text(int column) const;
    Result<std::int64_t> int64(int column) const;
    Result<std::int32_t> int32(int column) const;
    Result<std::uint32_t> uint32(int column) const;
    // A signed 32-bit integer, true when not 0.
    Result<bool> boolean(int column) const;

private:
    friend class Connection;
    Statement(sqlite3_stmt* stmt, sqlite3* db, std::shared_ptr<FaultHook> faults);

    Error column_error(int column, std::string_view expected) const;

    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_ = nullptr;
    std::shared_ptr<FaultHook> faults_;
};

} // namespace hoardline
