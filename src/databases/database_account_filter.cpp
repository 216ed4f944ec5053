#include "databases/database_account_filter.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace hoardline {
namespace {

// Far above any account statement the dump tool writes; a longer statement passes through unread.
constexpr std::size_t HOLD_LIMIT = std::size_t{1} << 20;

bool is_account(const std::vector<SqlToken>& tokens, std::size_t at) {
    return at + 2 < tokens.size() && tokens[at].type != SqlToken::Punct && token_is_punct(tokens, at + 1, '@') &&
           tokens[at + 2].type != SqlToken::Punct && !token_is_punct(tokens, at + 3, ',');
}

bool is_restoring(const std::vector<SqlToken>& tokens, std::size_t at, const DatabaseAccount& restoring) {
    return is_account(tokens, at) && !restoring.user.empty() && tokens[at].value == restoring.user &&
           (restoring.host.empty() || sql_iequals(tokens[at + 2].value, restoring.host));
}

// The server's own accounts, made by its installer, and the one account the restore signs in as: the target
// server keeps its own.
bool kept_account(const std::vector<SqlToken>& tokens, std::size_t at, const DatabaseAccount& restoring) {
    if (!is_account(tokens, at)) {
        return false;
    }
    const std::string& user = tokens[at].value;
    const bool local = sql_iequals(tokens[at + 2].value, "localhost");
    return user == "root" || (local && (user == "mariadb.sys" || user == "mysql")) ||
           is_restoring(tokens, at, restoring);
}

std::size_t find_word(const std::vector<SqlToken>& tokens, std::size_t from, std::string_view word) {
    for (std::size_t i = from; i < tokens.size(); ++i) {
        if (token_is_word(tokens, i, word)) {
            return i;
        }
    }
    return tokens.size();
}

struct Rewrite {
    bool drop = false;
    // The bytes from `from` to `to` become `text`.
    std::size_t from = 0;
    std::size_t to = 0;
    std::string text;
};

// A role's administrator, granted "WITH ADMIN OPTION": kept for root at localhost, which every server has,
// and for the restoring account, so that each role is administered afterwards as it was before.
bool keeps_role_admin(const std::vector<SqlToken>& t, std::size_t to, const DatabaseAccount& restoring) {
    const bool role_grant = find_word(t, 1, "ON") > to;
    const std::size_t with = find_word(t, to + 1, "WITH");
    const bool admin = token_is_word(t, with + 1, "ADMIN") && token_is_word(t, with + 2, "OPTION");
    const bool root_at_localhost =
        is_account(t, to + 1) && t[to + 1].value == "root" && sql_iequals(t[to + 3].value, "localhost");
    return role_grant && admin && (root_at_localhost || is_restoring(t, to + 1, restoring));
}

Rewrite account_rewrite(const std::vector<SqlToken>& t, const DatabaseAccount& restoring) {
    Rewrite rewrite;
    const bool guarded = token_is_word(t, 2, "IF") && token_is_word(t, 3, "NOT") && token_is_word(t, 4, "EXISTS");
    if (token_is_word(t, 0, "CREATE") && token_is_word(t, 1, "USER")) {
        rewrite.drop = kept_account(t, guarded ? 5 : 2, restoring);
        if (!guarded) {
            rewrite = {rewrite.drop, t[1].end, t[1].end, " IF NOT EXISTS"};
        }
    } else if (token_is_word(t, 0, "CREATE") && token_is_word(t, 1, "ROLE")) {
        // A role the target already has, made by another account, is one the restoring account may not
        // administer: made anew, it is administered by the dump's helper role while its grants go in.
        rewrite = {false, t[0].end, t[guarded ? 4 : 1].end, " OR REPLACE ROLE"};
    } else if (token_is_word(t, 0, "GRANT")) {
        const std::size_t to = find_word(t, 1, "TO");
        rewrite.drop = kept_account(t, to + 1, restoring) && !keeps_role_admin(t, to, restoring);
    } else if (token_is_word(t, 0, "SET") && token_is_word(t, 1, "DEFAULT") && token_is_word(t, 2, "ROLE")) {
        rewrite.drop = kept_account(t, find_word(t, 3, "FOR") + 1, restoring);
    } else if (token_is_word(t, 0, "ALTER") && token_is_word(t, 1, "USER")) {
        rewrite.drop = kept_account(t, token_is_word(t, 2, "IF") && token_is_word(t, 3, "EXISTS") ? 4 : 2, restoring);
    }
    return rewrite;
}

} // namespace

// A statement whose text begins so may still turn out to open the users section, which the dump tool starts
// with its first CREATE USER.
bool may_open_users_section(std::string_view text, bool complete) {
    constexpr std::string_view OPENER = "CREATE USER ";
    const std::size_t start = statement_start(text);
    if (start == std::string_view::npos) {
        return !complete;
    }
    text.remove_prefix(start);
    const std::size_t n = std::min(text.size(), OPENER.size());
    return sql_iequals(text.substr(0, n), OPENER.substr(0, n)) && (n == OPENER.size() || !complete);
}

void AccountStatementFilter::feed(std::string_view chunk, std::string& out) {
    pending_.append(chunk);
    run(false, out);
}

void AccountStatementFilter::finish(std::string& out) {
    run(true, out);
    if (lexer_.finish() && holding_) {
        judge(out);
    }
    release(out);
}

void AccountStatementFilter::run(bool at_end, std::string& out) {
    std::size_t at = 0;
    while (at < pending_.size()) {
        ClientLexer::Step step = lexer_.step(pending_, at, at_end);
        if (step.length == 0 && step.event == ClientLexer::Event::None) {
            break;
        }
        std::string_view bytes(pending_.data() + at, step.length);
        at += step.length;
        if (step.event == ClientLexer::Event::TextBegins && !lexer_.lost()) {
            holding_ = true;
        }
        (holding_ ? held_ : out) += bytes;
        if (step.event == ClientLexer::Event::StatementEnds) {
            judge(out);
        } else if (holding_ && (lexer_.lost() || !lexer_.in_statement() || held_.size() > HOLD_LIMIT ||
                                (!users_section_ && !may_open_users_section(lexer_.text(), false)))) {
            release(out);
        }
    }
    pending_.erase(0, at);
}

void AccountStatementFilter::release(std::string& out) {
    out += held_;
    held_.clear();
    holding_ = false;
}

// A statement the client sends: followed for its sql_mode everywhere, adapted only inside the users section.
void AccountStatementFilter::judge(std::string& out) {
    const std::string& text = lexer_.statement();
    if (!holding_ || lexer_.lost()) {
        release(out);
        return;
    }
    if (!users_section_ && !lexer_.statement_truncated() && may_open_users_section(text, true)) {
        users_section_ = true;
    }
    if (!users_section_) {
        release(out);
        return;
    }
    // The held bytes are the dump tool's own account statement, from its first byte through the delimiter
    // (and, with comments kept, what the client adds to it after that).
    const std::size_t start = statement_start(held_);
    if (start == std::string::npos) {
        release(out);
        return;
    }
    const std::size_t raw_opener = start + versioned_opener(std::string_view(held_).substr(start));
    auto tokens = sql_tokens(held_, raw_opener, !lexer_.no_backslash_escapes(), lexer_.ansi_quotes());
    Rewrite rewrite = account_rewrite(tokens, restoring_);
    if (rewrite.drop) {
        held_.clear();
    } else if (!rewrite.text.empty()) {
        held_.replace(rewrite.from, rewrite.to - rewrite.from, rewrite.text);
    }
    release(out);
}

} // namespace hoardline
