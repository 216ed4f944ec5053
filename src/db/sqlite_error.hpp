#pragma once

#include "common/error.hpp"

#include <cstdint>
#include <sqlite3.h>

namespace hoardline {

// SQLite's own message for the last failure on the connection (errstr when there is no handle).
inline Error sqlite_error(sqlite3* db, int rc) {
    return Error(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

inline Error injected_fault_error(std::uint64_t operation) {
    return Error::format("injected fault at statement operation {}", operation);
}

} // namespace hoardline
