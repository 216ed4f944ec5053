/*
 * Opens a store in a temporary folder before each test and lets the test read it back through
 * short SQL helpers. SetUp goes through reopen, which fills the optional connection that db()
 * dereferences, so db() may be used only after an open that worked. The text form made by scalar
 * is the base of count and schedule_columns.
 */
#pragma once

#include "db/connection.hpp"
#include "db/open_database.hpp"
#include "support/testing/temp_folder.hpp"

#include <cstdint>
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>

namespace hoardline::test_support {

// A store opened by open_database in a temporary folder, with small helpers to look inside it.
class StoreTest : public ::testing::Test {
public:
    void SetUp() override { reopen(); }

    std::filesystem::path data_dir() const { return temp_.path() / "Hoardline"; }

    void reopen() {
        // The old connection is dropped before the new open, so the two never overlap. If the open
        // fails, db_ stays empty and ASSERT_TRUE returns from this helper only, not from a test
        // that called it.
        db_.reset();
        auto db = open_database(data_dir());
        ASSERT_TRUE(db) << db.error().full_text();
        db_.emplace(std::move(*db));
    }

    Connection& db() { return *db_; }

    void exec(std::string_view sql) {
        auto st = db().exec(sql);
        ASSERT_TRUE(st) << st.error().full_text();
    }

    // The first column of the first row as text ("NULL" for NULL), or "<no row>".
    std::string scalar(std::string_view sql) {
        auto statement = db().prepare(sql);
        if (!statement) {
            return "<error: " + statement.error().message() + ">";
        }
        auto step = statement->step();
        if (!step) {
            return "<error: " + step.error().message() + ">";
        }
        if (*step == Step::Done) {
            return "<no row>";
        }
        if (statement->storage_class(0) == StorageClass::Null) {
            return "NULL";
        }
        if (statement->storage_class(0) == StorageClass::Integer) {
            return std::to_string(*statement->int64(0));
        }
        return statement->text(0).value_or("<not text>");
    }

    // The query must yield a number: std::stoll throws on "NULL", "<no row>" or an error text.
    std::int64_t count(std::string_view sql) { return std::stoll(scalar(sql)); }

    // A profile's scheduling columns, space-separated: next_run retry_count retry_at last_error_code
    // last_error schedule_state last_run.
    std::string schedule_columns(std::string_view table, std::string_view id) {
        // In SQL, || gives NULL as soon as one operand is NULL, hence the coalesce around the
        // columns that may be empty.
        return scalar(fmt::format("SELECT coalesce(next_run, 'NULL') || ' ' || retry_count || ' ' || "
                                  "coalesce(retry_at, 'NULL') || ' ' || coalesce(last_error_code, 'NULL') || ' ' || "
                                  "coalesce(last_error, 'NULL') || ' ' || schedule_state || ' ' || "
                                  "coalesce(last_run, 'NULL') FROM {} WHERE id = '{}'",
                                  table, id));
    }

    TempFolder temp_;
    // Declared after temp_, so the connection is destroyed before the folder object.
    std::optional<Connection> db_;
};

} // namespace hoardline::test_support
