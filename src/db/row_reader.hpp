#pragma once

#include "common/error.hpp"
#include "db/statement.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace hoardline {

// Reads the columns of the current row in the order asked; the first column that cannot be
// read ends the row: later reads are skipped and status() reports that column's error.
class RowReader {
public:
    explicit RowReader(const Statement& statement) : statement_(statement) {}

    std::string text(int column) { return take(column, &Statement::text); }
    std::optional<std::string> optional_text(int column) { return take(column, &Statement::optional_text); }
    std::int64_t int64(int column) { return take(column, &Statement::int64); }
    std::uint32_t uint32(int column) { return take(column, &Statement::uint32); }
    bool boolean(int column) { return take(column, &Statement::boolean); }

    Status status() const {
        if (error_) {
            return fail(*error_);
        }
        return {};
    }

private:
    template <typename T> T take(int column, Result<T> (Statement::*read)(int) const) {
        if (error_) {
            return T{};
        }
        auto value = (statement_.*read)(column);
        if (!value) {
            error_ = std::move(value.error());
            return T{};
        }
        return std::move(*value);
    }

    const Statement& statement_;
    std::optional<Error> error_;
};

} // namespace hoardline
