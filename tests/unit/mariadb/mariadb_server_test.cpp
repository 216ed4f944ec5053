/*
 * Starts real MariaDB servers and checks what the helper promises to other tests: a reachable
 * sample database, errors passed on from the client, bad options refused, and a full clean-up on
 * stop. The read-only tests share one server that is started before the first of them and deleted
 * after the last. The stop test starts its own, since stopping the shared one would break the
 * rest. Query results come back as text, with tabs between columns and a line break after each
 * row.
 */
#include "support/mariadb/mariadb_server.hpp"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>

namespace hoardline::test_support {
namespace {

// One server for the suite; a failed start fails every test of it rather than skipping them.
class MariadbServerTest : public testing::Test {
protected:
    // The whole result is kept, not just the server, so that the error of a failed start is still
    // there for each test to report.
    static void SetUpTestSuite() { started_ = new Result<std::unique_ptr<MariadbServer>>(MariadbServer::start()); }
    static void TearDownTestSuite() {
        delete started_;
        started_ = nullptr;
    }
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test uses a null
        // server_.
        ASSERT_TRUE(*started_) << started_->error().full_text();
        // Borrowed: the server stays owned by started_ and must not be deleted here.
        server_ = started_->value().get();
    }
    static Result<std::unique_ptr<MariadbServer>>* started_;
    MariadbServer* server_ = nullptr;
};

Result<std::unique_ptr<MariadbServer>>* MariadbServerTest::started_ = nullptr;

TEST_F(MariadbServerTest, UserReadsTheSampleSchemaOverTcp) {
    EXPECT_EQ(server_->host(), "127.0.0.1");
    EXPECT_GT(server_->port(), 0);
    auto who = server_->query("SELECT CURRENT_USER();");
    ASSERT_TRUE(who) << who.error().full_text();
    EXPECT_EQ(*who, server_->user() + "@127.0.0.1\n");

    auto totals = server_->query("SELECT name, order_count, total_spent FROM customer_totals ORDER BY customer_id;");
    ASSERT_TRUE(totals) << totals.error().full_text();
    // The customer without orders must appear with 0 and 0.00, so the view may not drop customers
    // who have no match in orders.
    EXPECT_EQ(*totals, "Ada Park\t2\t24.99\nBjörn Ek\t1\t120.50\nChidi Obi\t0\t0.00\n");

    // BINARY compares by byte value, which fixes the order whatever the collation: "_" (0x5F)
    // sorts before "s" (0x73), so customer_totals precedes customers.
    auto objects = server_->query("SELECT table_name, table_type FROM information_schema.tables "
                                  "WHERE table_schema = DATABASE() ORDER BY BINARY table_name;");
    ASSERT_TRUE(objects) << objects.error().full_text();
    EXPECT_EQ(*objects, "customer_totals\tVIEW\ncustomers\tBASE TABLE\norders\tBASE TABLE\n");
}

TEST_F(MariadbServerTest, WrongPasswordIsRefusedAndNeverEchoed) {
    auto refused = server_->query_with_password("not-the-password", "SELECT 1;");
    ASSERT_FALSE(refused);
    const std::string text = refused.error().full_text();
    EXPECT_NE(text.find("Access denied"), std::string::npos) << text;
    // The search is for the server's real password, not the wrong one sent above.
    EXPECT_EQ(text.find(server_->password()), std::string::npos);
}

TEST_F(MariadbServerTest, FailedStatementReportsTheClientsError) {
    auto failed = server_->query("SELECT * FROM no_such_table;");
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().full_text().find("doesn't exist"), std::string::npos) << failed.error().full_text();
}

struct RefusedCase {
    std::string name;
    MariadbOptions options;
    std::string message;
};

// GoogleTest calls this to describe a parameter; without it, failures would show the raw bytes of
// the struct.
void PrintTo(const RefusedCase& c, std::ostream* out) {
    *out << c.name;
}

class MariadbServerRefuses : public testing::TestWithParam<RefusedCase> {};

TEST_P(MariadbServerRefuses, BeforeAnythingStarts) {
    auto started = MariadbServer::start(GetParam().options);
    ASSERT_FALSE(started);
    // The whole message is compared, so each case must fail for its own reason and not through
    // some later start-up error.
    EXPECT_EQ(started.error().message(), GetParam().message);
}

const std::string BAD_NAME = "MariaDB user and database names must be 1 to 32 letters, digits or underscores";

// The long user has 33 characters, one above the limit of 32; the empty database name falls below
// the minimum of 1.
INSTANTIATE_TEST_SUITE_P(Options, MariadbServerRefuses,
                         testing::Values(RefusedCase{"QuoteInUser", {.user = "bob'; DROP"}, BAD_NAME},
                                         RefusedCase{"EmptyDatabase", {.database = ""}, BAD_NAME},
                                         RefusedCase{"LongUser", {.user = std::string(33, 'u')}, BAD_NAME},
                                         RefusedCase{"PasswordWithLineBreak",
                                                     {.password = "two\nlines"},
                                                     "A MariaDB password must not hold line breaks or NUL characters"}),
                         [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

TEST(MariadbServer, GivenPasswordWorksAndStopRemovesEverything) {
    // Both kinds of quote, a backslash and spaces must survive every step between these options
    // and the login; the query below fails if one of them is lost.
    auto started = MariadbServer::start(MariadbOptions{.user = "restorer", .password = R"(it's a "quoted" \ pw)"});
    ASSERT_TRUE(started) << started.error().full_text();
    MariadbServer& server = **started;
    auto one = server.query("SELECT COUNT(*) FROM orders;");
    ASSERT_TRUE(one) << one.error().full_text();
    EXPECT_EQ(*one, "3\n");

    // The process id and folder are copied before the stop, because afterwards the server no
    // longer gives a process id and the checks still need both.
    auto pid = server.pid();
    ASSERT_TRUE(pid);
    const auto folder = server.folder();
    ASSERT_TRUE(std::filesystem::exists(server.socket_path()));
    ASSERT_TRUE(server.stop());
    EXPECT_FALSE(server.pid());
    EXPECT_FALSE(std::filesystem::exists(folder));
    // Reaped, not merely signalled: the process id no longer names our child.
    EXPECT_NE(kill(*pid, 0), 0);
    // A stopped server answers a query with an error, and stopping it a second time counts as
    // success.
    EXPECT_FALSE(server.query("SELECT 1;"));
    EXPECT_TRUE(server.stop());
}

} // namespace
} // namespace hoardline::test_support
