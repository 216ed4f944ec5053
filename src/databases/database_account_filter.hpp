#pragma once

#include "databases/database_client_lexer.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace hoardline {

// An account as the server names it: CURRENT_USER() of a session.
struct DatabaseAccount {
    std::string user;
    std::string host;
};

// Sits between a stored MariaDB dump and the client during a restore. The users section the dump tool
// writes ("--system=users", after every database's content) creates every account plainly, the server's own
// ones included, so it stops on any server that has them. The filter follows the client's own lexer
// (ClientLexer) and passes every byte through unchanged up to the first statement the client would send
// that is a CREATE USER (past the white space and comments the client keeps with it): the dump tool writes
// none before its users section, and text inside rows, routines or comments never reaches the client as a
// statement of its own. Only inside that section are account
// statements adapted: CREATE USER gains IF NOT EXISTS, CREATE ROLE becomes CREATE OR REPLACE ROLE, and every
// statement about the server's own accounts (root at any host, mariadb.sys and mysql at localhost) or the one
// account the restore signs in as is left out, since those belong to the target server; a role's admin grant
// to root at localhost or to the restoring account stays. Memory stays flat: only the start of a statement,
// or one account statement, is ever held.
// Whether a statement the client sends opens the users section; `complete`: false while its text still grows.
bool may_open_users_section(std::string_view text, bool complete);

class AccountStatementFilter {
public:
    // `restoring`: the account the client signs in as, which is left as it is too; `reading`: how the client
    // that reads the output is run.
    explicit AccountStatementFilter(DatabaseAccount restoring = {}, ClientReading reading = RESTORE_CLIENT_READING)
        : restoring_(std::move(restoring)), lexer_(std::size_t{1} << 12, reading) {}

    // Appends to `out` what can be passed on once `chunk` has been read.
    void feed(std::string_view chunk, std::string& out);
    // At the end of the input: appends everything still held.
    void finish(std::string& out);

private:
    void run(bool at_end, std::string& out);
    void judge(std::string& out);
    void release(std::string& out);

    DatabaseAccount restoring_;
    ClientLexer lexer_;
    std::string pending_;
    // The raw bytes of the statement being judged, from its first byte on.
    std::string held_;
    bool holding_ = false;
    bool users_section_ = false;
};

} // namespace hoardline
