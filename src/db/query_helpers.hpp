#pragma once

#include "common/error.hpp"
#include "db/connection.hpp"
#include "db/statement.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hoardline {

// A context text around an error; an empty text passes SQLite's error on as it is.
inline Error with_optional_context(Error error, std::string_view text) {
    if (text.empty()) {
        return error;
    }
    return std::move(error).context(std::string(text));
}

// The context texts of one listing's failures.
struct ListingTexts {
    std::string_view prepare;
    std::string_view bind;
    std::string_view read; // stepping or reading any row
};

// Runs one query and reads every row with read_row; the first failure fails the whole listing.
template <typename T, typename ReadRow>
Result<std::vector<T>> list_rows(Connection& db, std::string_view sql, std::initializer_list<SqlValue> params,
                                 ReadRow read_row, const ListingTexts& texts) {
    auto statement = db.prepare(sql);
    if (!statement) {
        return fail(with_optional_context(statement.error(), texts.prepare));
    }
    if (auto st = statement->bind_all(params); !st) {
        return fail(with_optional_context(st.error(), texts.bind));
    }
    std::vector<T> rows;
    for (;;) {
        auto step = statement->step();
        if (!step) {
            return fail(with_optional_context(step.error(), texts.read));
        }
        if (*step == Step::Done) {
            return rows;
        }
        Result<T> row = read_row(*statement);
        if (!row) {
            return fail(with_optional_context(row.error(), texts.read));
        }
        rows.push_back(std::move(*row));
    }
}

// The one row a query finds; no row fails with the plain text not_found, anything else with SQLite's error.
template <typename T, typename ReadRow>
Result<T> load_row(Connection& db, std::string_view sql, std::initializer_list<SqlValue> params, ReadRow read_row,
                   std::string_view not_found) {
    auto statement = db.prepare(sql);
    if (!statement) {
        return fail(statement.error());
    }
    if (auto st = statement->bind_all(params); !st) {
        return fail(st.error());
    }
    auto step = statement->step();
    if (!step) {
        return fail(step.error());
    }
    if (*step == Step::Done) {
        return fail(std::string(not_found));
    }
    return read_row(*statement);
}

// Prepares one statement, lets bind fill its parameters and runs it; the number of rows changed.
template <typename Bind> Result<std::int64_t> run_bound(Connection& db, std::string_view sql, Bind bind) {
    auto statement = db.prepare(sql);
    if (!statement) {
        return fail(statement.error());
    }
    if (auto st = bind(*statement); !st) {
        return fail(st.error());
    }
    return db.run(*statement);
}

// The outcome of a statement that must change exactly one row: a failure gets the context, any
// other number of changed rows fails with the plain text not_changed.
inline Status expect_one_row(Result<std::int64_t> changed, std::string_view context, std::string_view not_changed) {
    if (!changed) {
        return fail(with_optional_context(changed.error(), context));
    }
    if (*changed != 1) {
        return fail(std::string(not_changed));
    }
    return {};
}

// One column's name and the value a statement writes to it; texts point into the record the value came from.
using ColumnValue = std::pair<std::string_view, SqlValue>;

// The numbered parameters ?first to ?(first + count - 1), comma-separated.
inline std::string numbered_parameters(int count, int first = 1) {
    std::vector<std::string> marks;
    marks.reserve(static_cast<std::size_t>(count));
    for (int i = first; i < first + count; ++i) {
        marks.push_back(fmt::format("?{}", i));
    }
    return fmt::format("{}", fmt::join(marks, ", "));
}

// "name = ?1, other = ?2, …": the columns' assignments, numbered from ?1 in their order.
inline std::string numbered_assignments(std::span<const ColumnValue> columns) {
    std::vector<std::string> assignments;
    assignments.reserve(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        assignments.push_back(fmt::format("{} = ?{}", columns[i].first, i + 1));
    }
    return fmt::format("{}", fmt::join(assignments, ", "));
}

// Binds the columns' values to ?first onwards, in their order.
inline Status bind_column_values(Statement& statement, std::span<const ColumnValue> columns, int first) {
    int parameter = first;
    for (const ColumnValue& column : columns) {
        if (Status bound = statement.bind(parameter++, column.second); !bound) {
            return bound;
        }
    }
    return {};
}

inline Status change_one_row(Connection& db, std::string_view sql, std::initializer_list<SqlValue> params,
                             std::string_view context, std::string_view not_changed) {
    return expect_one_row(db.run(sql, params), context, not_changed);
}

} // namespace hoardline
