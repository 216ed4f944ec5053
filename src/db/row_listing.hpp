#pragma once

#include "common/error.hpp"
#include "db/connection.hpp"
#include "db/statement.hpp"

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline {

// The context texts of one listing's failures; an empty text passes SQLite's error on as it is.
struct ListingTexts {
    std::string_view prepare;
    std::string_view bind;
    std::string_view read; // stepping or reading any row
};

inline Error with_listing_context(Error error, std::string_view text) {
    if (text.empty()) {
        return error;
    }
    return std::move(error).context(std::string(text));
}

// Runs one query and reads every row with read_row; the first failure fails the whole listing.
template <typename T, typename ReadRow>
Result<std::vector<T>> list_rows(Connection& db, std::string_view sql, std::initializer_list<SqlValue> params,
                                 ReadRow read_row, const ListingTexts& texts) {
    auto statement = db.prepare(sql);
    if (!statement) {
        return fail(with_listing_context(statement.error(), texts.prepare));
    }
    if (auto st = statement->bind_all(params); !st) {
        return fail(with_listing_context(st.error(), texts.bind));
    }
    std::vector<T> rows;
    for (;;) {
        auto step = statement->step();
        if (!step) {
            return fail(with_listing_context(step.error(), texts.read));
        }
        if (*step == Step::Done) {
            return rows;
        }
        Result<T> row = read_row(*statement);
        if (!row) {
            return fail(with_listing_context(row.error(), texts.read));
        }
        rows.push_back(std::move(*row));
    }
}

} // namespace hoardline
