/*
 * These tests check the SQLite wrapper against a real database file with one small table, t,
 * created afresh for each test. They go from single statements (typed column reads, binding, error
 * messages, row counts) to injected faults and transactions. The fault tests rely on each prepare
 * and each step counting as one operation, and on a hook firing once only, so a hook that has
 * fired can stay installed without disturbing later statements.
 */
#include "db/connection.hpp"
#include "db/transaction.hpp"
#include "support/testing/temp_folder.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace hoardline {
namespace {

using test_support::TempFolder;

// temp_ is declared before db_, so the connection is destroyed first and the file is closed before
// its folder goes. db_ stays empty until SetUp moves the opened connection into it.
class SqliteWrapper : public ::testing::Test {
protected:
    void SetUp() override {
        auto db = Connection::open(temp_.path() / "w.db");
        ASSERT_TRUE(db) << db.error().message();
        db_.emplace(std::move(*db));
        ASSERT_TRUE(db_->exec("CREATE TABLE t (id TEXT PRIMARY KEY, n INTEGER);"));
    }

    std::int64_t rows() {
        auto st = db_->prepare("SELECT COUNT(*) FROM t");
        // COUNT(*) gives a row even for an empty table, so a successful step is enough for the
        // read below.
        EXPECT_TRUE(st && st->step());
        return *st->int64(0);
    }

    TempFolder temp_;
    std::optional<Connection> db_;
};

enum class Getter { Text, OptionalText, Int64, Int32, Uint32, Boolean };

// `expected` is a std::string and not a C string because one case holds a NUL byte in the middle
// of its value.
struct ColumnCase {
    const char* name;
    const char* expression;
    Getter getter;
    std::string expected; // the value read, or the start of the error's message after "column 0 (v) "
};

// Calls the chosen getter on column 0 and turns either outcome, value or error, into one string,
// so a single comparison covers both kinds of case.
std::string read_as(const Statement& st, Getter getter) {
    auto render = [](const auto& result) -> std::string {
        if (!result) {
            // Cuts off the 13 characters that each message shares. They contain the column name v,
            // so the query has to name its column that way.
            return result.error().message().substr(std::string("column 0 (v) ").size());
        }
        using T = std::decay_t<decltype(*result)>;
        // The branches must be `if constexpr`, since each compiles only for its own type. bool
        // needs a branch before the last one, because std::to_string would turn it into "1" or
        // "0".
        if constexpr (std::is_same_v<T, std::string>) {
            return *result;
        } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
            return result->value_or("<none>");
        } else if constexpr (std::is_same_v<T, bool>) {
            return *result ? "true" : "false";
        } else {
            return std::to_string(*result);
        }
    };
    switch (getter) {
    case Getter::Text:
        return render(st.text(0));
    case Getter::OptionalText:
        return render(st.optional_text(0));
    case Getter::Int64:
        return render(st.int64(0));
    case Getter::Int32:
        return render(st.int32(0));
    case Getter::Uint32:
        return render(st.uint32(0));
    case Getter::Boolean:
        return render(st.boolean(0));
    }
    return "";
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from the fixture.
class ColumnTypes : public SqliteWrapper, public ::testing::WithParamInterface<ColumnCase> {};

TEST_P(ColumnTypes, ChecksTheStorageClassBeforeReading) {
    // The expression is pasted into the SQL and not bound, so SQLite's own literal syntax decides
    // the storage class: '12' is TEXT and 12 is INTEGER.
    auto st = db_->prepare(std::string("SELECT ") + GetParam().expression + " AS v");
    ASSERT_TRUE(st) << st.error().message();
    ASSERT_EQ(st->step(), Step::Row);
    EXPECT_EQ(read_as(*st, GetParam().getter), GetParam().expected);
}

// SQLite would itself convert '12' to 12 when asked for an integer; the wrapper has to refuse
// instead. The numeric cases sit on the edges of each range: 4294967295 fits an unsigned 32-bit
// value and 4294967296 doesn't. For booleans, any nonzero value in range is true, so -7 is true,
// but 4294967296 must be an error, because its low 32 bits are zero and cutting it down would read
// as false.
INSTANTIATE_TEST_SUITE_P(
    Cases, ColumnTypes,
    ::testing::Values(
        ColumnCase{"Text", "'abc'", Getter::Text, "abc"},
        ColumnCase{"TextKeepsNulBytes", "CAST(x'610062' AS TEXT)", Getter::Text, std::string("a\0b", 3)},
        ColumnCase{"DigitsInTextAreNotAnInteger", "'12'", Getter::Int64, "holds TEXT, expected INTEGER"},
        ColumnCase{"IntegerIsNotText", "12", Getter::Text, "holds INTEGER, expected TEXT"},
        ColumnCase{"RealIsNotAnInteger", "1.5", Getter::Int64, "holds REAL, expected INTEGER"},
        ColumnCase{"NullIsNotText", "NULL", Getter::Text, "holds NULL, expected TEXT"},
        ColumnCase{"NullIsNone", "NULL", Getter::OptionalText, "<none>"},
        ColumnCase{"BlobIsNotOptionalText", "x'00'", Getter::OptionalText, "holds BLOB, expected TEXT or NULL"},
        ColumnCase{"NullIsNotAnInteger", "NULL", Getter::Int64, "holds NULL, expected INTEGER"},
        ColumnCase{"Int64Min", "-9223372036854775808", Getter::Int64, "-9223372036854775808"},
        ColumnCase{"Int32Max", "2147483647", Getter::Int32, "2147483647"},
        ColumnCase{"Int32Over", "2147483648", Getter::Int32, "value 2147483648 is outside the signed 32-bit range"},
        ColumnCase{"Uint32Max", "4294967295", Getter::Uint32, "4294967295"},
        ColumnCase{"Uint32Negative", "-1", Getter::Uint32, "value -1 is outside the unsigned 32-bit range"},
        ColumnCase{"Uint32Over", "4294967296", Getter::Uint32, "value 4294967296 is outside the unsigned 32-bit range"},
        ColumnCase{"BooleanZero", "0", Getter::Boolean, "false"},
        ColumnCase{"BooleanNegative", "-7", Getter::Boolean, "true"},
        ColumnCase{"BooleanOutside32Bits", "4294967296", Getter::Boolean,
                   "value 4294967296 is outside the signed 32-bit range"},
        ColumnCase{"BooleanFromText", "'1'", Getter::Boolean, "holds TEXT, expected INTEGER"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SqliteWrapper, NoRowIsDoneAndNotAFailure) {
    auto st = db_->prepare("SELECT n FROM t WHERE id = ?1");
    ASSERT_TRUE(st);
    // Parameter indexes start at 1, while column indexes start at 0.
    ASSERT_TRUE(st->bind(1, std::string_view("missing")));
    EXPECT_EQ(st->step(), Step::Done);
}

TEST_F(SqliteWrapper, BindsTextIntegerAndNullByIndex) {
    std::optional<std::string> none;
    ASSERT_EQ(db_->run("INSERT INTO t (id, n) VALUES (?1, ?2)", {"a", std::int64_t{-5}}), 1);
    // An empty optional passed through nullable is stored as NULL, which the storage class check
    // below confirms.
    ASSERT_EQ(db_->run("INSERT INTO t (id, n) VALUES (?1, ?2)", {"b", nullable(none)}), 1);
    auto st = db_->prepare("SELECT id, n FROM t ORDER BY id");
    ASSERT_TRUE(st);
    ASSERT_EQ(st->step(), Step::Row);
    EXPECT_EQ(st->text(0), "a");
    EXPECT_EQ(st->int64(1), -5);
    ASSERT_EQ(st->step(), Step::Row);
    EXPECT_EQ(st->storage_class(1), StorageClass::Null);
    EXPECT_EQ(st->step(), Step::Done);
}

TEST_F(SqliteWrapper, FailuresCarrySqlitesMessage) {
    // This row makes the first insert in the table of cases a duplicate key.
    ASSERT_TRUE(db_->run("INSERT INTO t (id) VALUES ('a')"));
    struct Case {
        Result<std::int64_t> result;
        const char* message;
    };
    // The statements run while the array is being built, from top to bottom. In the third, "y" has
    // no parameter to go to, since the text has only ?1. In the fourth, the text left over after
    // the first statement is an error and is not silently dropped.
    Case cases[] = {
        {db_->run("INSERT INTO t (id) VALUES ('a')"), "UNIQUE constraint failed: t.id"},
        {db_->run("SELECT * FROM missing"), "no such table: missing"},
        {db_->run("SELECT ?1", {"x", "y"}), "column index out of range"},
        {db_->run("SELECT 1; SELECT 2"), "The statement text holds more than one statement"},
        {db_->run("  "), "The statement text holds no statement"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.result) << c.message;
        EXPECT_EQ(c.result.error().message(), c.message);
    }
    auto batch = db_->exec("INSERT INTO t (id) VALUES ('b'); INSERT INTO nowhere VALUES (1);");
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error().message(), "no such table: nowhere");
    // Whitespace after the closing semicolon doesn't count as a second statement.
    EXPECT_TRUE(db_->run("SELECT 1;  \n"));
}

TEST_F(SqliteWrapper, RunReturnsTheRowsChanged) {
    ASSERT_TRUE(db_->exec("INSERT INTO t (id, n) VALUES ('a', 1), ('b', 1), ('c', 2);"));
    EXPECT_EQ(db_->run("UPDATE t SET n = 3 WHERE n = ?1", {std::int64_t{1}}), 2);
    // Matching no rows is a success with a count of 0, not an error.
    EXPECT_EQ(db_->run("DELETE FROM t WHERE id = 'zzz'"), 0);
}

// Each operation in turn fails once; the statement that met it fails, and the next attempt succeeds.
TEST_F(SqliteWrapper, FaultHookFailsTheNthOperationOnce) {
    // n = 1 fails the prepare and n = 2 the step; at n = 3 the insert completes with the hook
    // unfired, which ends the loop. Each round installs a new hook, so the count starts again.
    for (std::uint64_t n = 1;; ++n) {
        auto hook = std::make_shared<FaultHook>(n);
        db_->set_fault_hook(hook);
        auto inserted = db_->run("INSERT OR REPLACE INTO t (id, n) VALUES ('a', ?1)", {std::int64_t(n)});
        if (!hook->fired()) {
            ASSERT_TRUE(inserted);
            EXPECT_EQ(n, 3u); // prepare and step of the one statement before it
            break;
        }
        ASSERT_FALSE(inserted);
        EXPECT_EQ(inserted.error().message(), fmt::format("injected fault at statement operation {}", n));
        // The hook is still installed here, so success shows that it fires only once. OR REPLACE
        // lets every round write the same key.
        EXPECT_TRUE(db_->run("INSERT OR REPLACE INTO t (id, n) VALUES ('a', 0)"));
    }
}

TEST_F(SqliteWrapper, TransactionRollsBackUnlessCommitted) {
    {
        // The inner scope matters: tx is destroyed at its end without a commit, and that is what
        // triggers the rollback.
        auto tx = Transaction::begin(*db_);
        ASSERT_TRUE(tx);
        ASSERT_TRUE(db_->run("INSERT INTO t (id) VALUES ('dropped')"));
        EXPECT_TRUE(db_->in_transaction());
    }
    EXPECT_FALSE(db_->in_transaction());
    EXPECT_EQ(rows(), 0);

    auto hook = std::make_shared<FaultHook>(5); // BEGIN (2), INSERT (2), then COMMIT's prepare
    db_->set_fault_hook(hook);
    {
        auto tx = Transaction::begin(*db_);
        ASSERT_TRUE(tx);
        ASSERT_TRUE(db_->run("INSERT INTO t (id) VALUES ('lost')"));
        // A failed commit leaves the transaction for the destructor to roll back. The hook has
        // already fired by then, so it can't make the rollback fail too.
        EXPECT_FALSE(tx->commit());
    }
    EXPECT_EQ(rows(), 0);

    // SQLite refuses a BEGIN inside an open transaction, so this start also shows that the failed
    // commit left none behind.
    auto tx = Transaction::begin(*db_);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db_->run("INSERT INTO t (id) VALUES ('kept')"));
    ASSERT_TRUE(tx->commit());
    EXPECT_FALSE(db_->in_transaction());
    EXPECT_EQ(rows(), 1);
}

} // namespace
} // namespace hoardline
