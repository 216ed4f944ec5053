/*
 * Runs a transaction as BEGIN DEFERRED followed by COMMIT, or by a rollback from the destructor.
 * The connection pointer doubles as the state: it is non-null while this object still has to end
 * the transaction.
 */
#include "db/transaction.hpp"

#include <utility>

namespace hoardline {

Result<Transaction> Transaction::begin(Connection& connection) {
    if (auto st = connection.exec("BEGIN DEFERRED"); !st) {
        return fail(st.error());
    }
    return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction::~Transaction() {
    if (connection_ != nullptr) {
        connection_->rollback_quietly();
    }
}

Status Transaction::commit() {
    if (connection_ == nullptr) {
        return fail("The transaction has already ended");
    }
    // A failed COMMIT keeps the pointer, so the destructor still rolls back.
    if (auto st = connection_->exec("COMMIT"); !st) {
        return st;
    }
    connection_ = nullptr;
    return {};
}

} // namespace hoardline
