#pragma once

#include "common/error.hpp"
#include "db/connection.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace hoardline {

// The temporary folder of a restore under way, kept in the store while Kopia writes into it, so that one the
// program did not live to finish or remove (it was killed, the machine lost power) is removed at the next start.
struct UnfinishedRestore {
    std::string destination;
    std::string temporary;
};

Status record_unfinished_restore(Connection& db, const UnfinishedRestore& restore);
Status forget_unfinished_restore(Connection& db, std::string_view temporary);
Result<std::vector<UnfinishedRestore>> list_unfinished_restores(Connection& db);

} // namespace hoardline
