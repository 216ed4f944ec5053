/*
 * Wraps a prepared SQLite statement: values are bound to its parameters, step() advances it, and
 * the getters read the current row. The getters compare the stored class with the one asked for
 * before they read, and the narrower integer and boolean getters build on int64 with a range
 * check. SQLite failures come back as errors whose message is taken from the connection handle
 * kept beside the statement. When a fault hook is set, step() asks it first, so a failure can be
 * injected without SQLite being called.
 */
#include "db/statement.hpp"

#include "db/sqlite_error.hpp"

#include <limits>
#include <utility>

namespace hoardline {

// The result is a view into the caller's string, so that string must stay alive and unchanged
// until the value is bound.
SqlValue nullable(const std::optional<std::string>& text) {
    return nullable(text ? std::optional<std::string_view>(*text) : std::nullopt);
}

SqlValue nullable(std::optional<std::string_view> text) {
    if (!text) {
        return std::monostate{};
    }
    return *text;
}

std::string_view storage_class_name(StorageClass value) {
    switch (value) {
    case StorageClass::Integer:
        return "INTEGER";
    case StorageClass::Real:
        return "REAL";
    case StorageClass::Text:
        return "TEXT";
    case StorageClass::Blob:
        return "BLOB";
    case StorageClass::Null:
        return "NULL";
    }
    return "UNKNOWN";
}

Statement::Statement(sqlite3_stmt* stmt, sqlite3* db, std::shared_ptr<FaultHook> faults)
    : stmt_(stmt), db_(db), faults_(std::move(faults)) {}

// Taking the handle leaves null behind, and finalizing null does nothing, so the moved-from object
// can still be destroyed.
Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), db_(other.db_), faults_(std::move(other.faults_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // The statement held so far is finalized before its handle is overwritten, or it would
        // leak. Without the self check, a self-move would finalize the very handle it keeps.
        sqlite3_finalize(stmt_);
        stmt_ = std::exchange(other.stmt_, nullptr);
        db_ = other.db_;
        faults_ = std::move(other.faults_);
    }
    return *this;
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

Status Statement::bind(int index, const SqlValue& value) {
    int rc = SQLITE_OK;
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
        rc = sqlite3_bind_int64(stmt_, index, *number);
    } else if (const auto* text = std::get_if<std::string_view>(&value)) {
        // The length is passed because a string_view need not end in a zero byte.
        rc = sqlite3_bind_text64(stmt_, index, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
        rc = sqlite3_bind_null(stmt_, index);
    }
    if (rc != SQLITE_OK) {
        return fail(sqlite_error(db_, rc));
    }
    return {};
}

Status Statement::bind_from(int first, std::initializer_list<SqlValue> values) {
    int index = first;
    for (const auto& value : values) {
        // Stops at the first failure and leaves the earlier values bound. With first = 3 and two
        // values, ?3 and ?4 are set.
        if (auto st = bind(index++, value); !st) {
            return st;
        }
    }
    return {};
}

Result<Step> Statement::step() {
    // The hook is asked before sqlite3_step, so an injected failure leaves the statement where it
    // was.
    if (faults_ && faults_->should_fail()) {
        return fail(injected_fault_error(faults_->seen()));
    }
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        return Step::Row;
    }
    if (rc == SQLITE_DONE) {
        return Step::Done;
    }
    return fail(sqlite_error(db_, rc));
}

// Columns count from 0, unlike parameters. SQLITE_NULL is handled by the default case.
StorageClass Statement::storage_class(int column) const {
    switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
        return StorageClass::Integer;
    case SQLITE_FLOAT:
        return StorageClass::Real;
    case SQLITE_TEXT:
        return StorageClass::Text;
    case SQLITE_BLOB:
        return StorageClass::Blob;
    default:
        return StorageClass::Null;
    }
}

std::string Statement::column_name(int column) const {
    const char* name = sqlite3_column_name(stmt_, column);
    // SQLite can return null here, and a std::string must not be built from a null pointer.
    return name != nullptr ? name : "?";
}

Error Statement::column_error(int column, std::string_view expected) const {
    return Error::format("column {} ({}) holds {}, expected {}", column, column_name(column),
                         storage_class_name(storage_class(column)), expected);
}

Result<std::string> Statement::text(int column) const {
    if (storage_class(column) != StorageClass::Text) {
        return fail(column_error(column, "TEXT"));
    }
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    // The byte count is asked for after the text, as SQLite advises, so that it matches the UTF-8
    // form just returned. Using it keeps text with embedded zero bytes whole.
    auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
    return std::string(data != nullptr ? data : "", data != nullptr ? size : 0);
}

Result<std::optional<std::string>> Statement::optional_text(int column) const {
    // Only NULL becomes an empty optional; a stored empty text comes back as a present, empty
    // string.
    if (storage_class(column) == StorageClass::Null) {
        return std::optional<std::string>();
    }
    if (storage_class(column) != StorageClass::Text) {
        return fail(column_error(column, "TEXT or NULL"));
    }
    return text(column);
}

Result<std::int64_t> Statement::int64(int column) const {
    if (storage_class(column) != StorageClass::Integer) {
        return fail(column_error(column, "INTEGER"));
    }
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<std::int32_t> Statement::int32(int column) const {
    auto value = int64(column);
    if (!value) {
        return fail(value.error());
    }
    // Compared while still 64 bits wide: 2147483648 fails here instead of wrapping to a negative
    // number in the cast.
    if (*value < std::numeric_limits<std::int32_t>::min() || *value > std::numeric_limits<std::int32_t>::max()) {
        return failf("column {} ({}) value {} is outside the signed 32-bit range", column, column_name(column), *value);
    }
    return static_cast<std::int32_t>(*value);
}

Result<std::uint32_t> Statement::uint32(int column) const {
    auto value = int64(column);
    if (!value) {
        return fail(value.error());
    }
    // 4294967295 passes; 4294967296 fails instead of turning into 0.
    if (*value < 0 || *value > std::numeric_limits<std::uint32_t>::max()) {
        return failf("column {} ({}) value {} is outside the unsigned 32-bit range", column, column_name(column),
                     *value);
    }
    return static_cast<std::uint32_t>(*value);
}

Result<bool> Statement::boolean(int column) const {
    auto value = int32(column);
    if (!value) {
        return fail(value.error());
    }
    // Because the value went through int32, 2 reads as true while 4294967296 is an error.
    return *value != 0;
}

} // namespace hoardline
