#include "databases/database_account_filter.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace hoardline {
namespace {

// Far above any account statement the dump tool writes; a longer statement passes through unread.
constexpr std::size_t HOLD_LIMIT = std::size_t{1} << 20;

// Whether a statement whose text begins so may still turn out to open the users section, which the dump
// tool starts with its first CREATE USER.
bool may_open_users_section(std::string_view text, bool complete) {
    constexpr std::string_view OPENER = "CREATE USER ";
    const std::size_t n = std::min(text.size(), OPENER.size());
    return sql_iequals(text.substr(0, n), OPENER.substr(0, n)) && (n == OPENER.size() || !complete);
}

// The server's own accounts, made by its installer, and those of the user the restore signs in as: the target
// server keeps its own.
bool kept_account(const std::vector<SqlToken>& tokens, std::size_t at, std::string_view connecting_user) {
    if (at + 2 >= tokens.size() || tokens[at].type == SqlToken::Punct || !token_is_punct(tokens, at + 1, '@') ||
        tokens[at + 2].type == SqlToken::Punct || token_is_punct(tokens, at + 3, ',')) {
        return false;
    }
    const std::string& user = tokens[at].value;
    const bool local = sql_iequals(tokens[at + 2].value, "localhost");
    return user == "root" || (local && (user == "mariadb.sys" || user == "mysql")) ||
           (!connecting_user.empty() && user == connecting_user);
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
    // Where " IF NOT EXISTS" goes, when it does.
    std::optional<std::size_t> insert_at;
};

Rewrite account_rewrite(const std::vector<SqlToken>& t, std::string_view user) {
    Rewrite rewrite;
    if (token_is_word(t, 0, "CREATE") && (token_is_word(t, 1, "USER") || token_is_word(t, 1, "ROLE"))) {
        bool guarded = token_is_word(t, 2, "IF") && token_is_word(t, 3, "NOT") && token_is_word(t, 4, "EXISTS");
        rewrite.drop = token_is_word(t, 1, "USER") && kept_account(t, guarded ? 5 : 2, user);
        if (!guarded) {
            rewrite.insert_at = t[1].end;
        }
    } else if (token_is_word(t, 0, "GRANT")) {
        rewrite.drop = kept_account(t, find_word(t, 1, "TO") + 1, user);
    } else if (token_is_word(t, 0, "SET") && token_is_word(t, 1, "DEFAULT") && token_is_word(t, 2, "ROLE")) {
        rewrite.drop = kept_account(t, find_word(t, 3, "FOR") + 1, user);
    } else if (token_is_word(t, 0, "ALTER") && token_is_word(t, 1, "USER")) {
        rewrite.drop = kept_account(t, token_is_word(t, 2, "IF") && token_is_word(t, 3, "EXISTS") ? 4 : 2, user);
    }
    return rewrite;
}

} // namespace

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
        if (step.length == 0) {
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
    // The held bytes are the dump tool's own account statement, from its first byte through the delimiter.
    const std::size_t raw_opener = versioned_opener(held_);
    auto tokens = sql_tokens(held_, raw_opener, !lexer_.no_backslash_escapes(), lexer_.ansi_quotes());
    Rewrite rewrite = account_rewrite(tokens, connecting_user_);
    if (rewrite.drop) {
        held_.clear();
    } else if (rewrite.insert_at) {
        held_.insert(*rewrite.insert_at, " IF NOT EXISTS");
    }
    release(out);
}

} // namespace hoardline
