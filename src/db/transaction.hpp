/*
 * Declares a move-only guard that ties a database transaction to a scope.
 */
#pragma once

#include "common/error.hpp"
#include "db/connection.hpp"

namespace hoardline {

// A deferred transaction that rolls back unless commit() succeeded.
class Transaction {
public:
    static Result<Transaction> begin(Connection& connection);

    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();

    Status commit();

private:
    explicit Transaction(Connection& connection) : connection_(&connection) {}

    // Null once committed or moved from. The connection is not owned and must outlive this object.
    Connection* connection_;
};

} // namespace hoardline
