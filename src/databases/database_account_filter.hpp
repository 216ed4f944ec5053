#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace hoardline {

// Sits between a stored MariaDB dump and the client during a restore. The users section the dump tool
// writes ("--system=users") creates every account plainly, the server's own ones included, so it stops
// on any server that has them. This filter passes everything through byte for byte except top-level
// account statements: CREATE USER and CREATE ROLE gain IF NOT EXISTS, and every statement about the
// server's own accounts (root at any host, mariadb.sys and mysql at localhost) or the restore's own user
// is left out, since those belong to the target server. Statements are split the way the client splits them (quotes,
// comments, DELIMITER, and the sql_mode flags that change where a quoted text ends), so text inside rows, routines or
// comments is never touched. Memory stays flat: only a statement's first line, a SET or an account statement is ever
// held.
class AccountStatementFilter {
public:
    // `connecting_user`: the user the client signs in as, whose accounts are left as they are too.
    explicit AccountStatementFilter(std::string connecting_user = {}) : connecting_user_(std::move(connecting_user)) {}

    // Appends to `out` what can be passed on once `chunk` has been read.
    void feed(std::string_view chunk, std::string& out);
    // At the end of the input: appends everything still held.
    void finish(std::string& out);

private:
    enum class Hold { None, Prefix, Statement, DelimiterLine };

    void run(std::string_view data, bool at_end, std::string& out);
    // The end of the bytes from `at` on that no lexer state and no statement start depends on.
    std::size_t plain_end(std::string_view data, std::size_t at) const;
    // Lexes the token at `at` and answers its length; 0 when more input is needed to tell.
    std::size_t step(std::string_view data, std::size_t at, bool at_end, bool& ended);
    void emit(std::string_view bytes, bool statement_ended, std::string& out);
    void release(std::string& out);
    void end_delimiter_line(std::string& out);
    void track_sql_mode(std::string_view statement);
    void set_sql_mode(std::string mode);

    std::string connecting_user_;
    std::string pending_;
    std::string held_;
    Hold hold_ = Hold::None;
    // The client's lexer state: inside a quote (its character), a /* comment, a /*! section, a -- comment.
    char quote_ = 0;
    bool block_comment_ = false;
    bool versioned_section_ = false;
    bool line_comment_ = false;
    bool line_start_ = true;
    bool statement_started_ = false;
    std::string delimiter_ = ";";
    bool no_backslash_escapes_ = false;
    bool ansi_quotes_ = false;
    std::string sql_mode_;
    std::map<std::string, std::string> variables_;
};

} // namespace hoardline
