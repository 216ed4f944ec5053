#include "databases/database_account_filter.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace hoardline {
namespace {

// Far above any account statement the dump tool writes; a longer statement passes through unread.
constexpr std::size_t HOLD_LIMIT = std::size_t{1} << 20;

bool is_sql_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), ascii_upper);
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_upper(x) == ascii_upper(y); });
}

// The length of a versioned comment's opener ("/*!50003 ", "/*M!100005 ") at the start of `text`: 0 when
// there is none, nullopt when `text` is too short to tell.
std::optional<std::size_t> versioned_opener(std::string_view text) {
    for (std::string_view mark : {std::string_view("/*!"), std::string_view("/*M!")}) {
        if (text.size() < mark.size()) {
            if (mark.starts_with(text)) {
                return std::nullopt;
            }
            continue;
        }
        if (!text.starts_with(mark)) {
            continue;
        }
        std::size_t end = mark.size();
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
            ++end;
        }
        if (end == text.size()) {
            return std::nullopt;
        }
        return end > mark.size() && text[end] == ' ' ? end + 1 : 0;
    }
    return 0;
}

enum class Kind { Undecided, Other, Statement, Delimiter };

// What a statement that begins a line is, judged from its first bytes.
Kind classify_statement(std::string_view held) {
    auto opener = versioned_opener(held);
    if (!opener) {
        return Kind::Undecided;
    }
    std::string_view rest = held.substr(*opener);
    struct Start {
        std::string_view words;
        Kind kind;
    };
    static constexpr std::array<Start, 7> STARTS{{{"CREATE USER ", Kind::Statement},
                                                  {"CREATE ROLE ", Kind::Statement},
                                                  {"GRANT ", Kind::Statement},
                                                  {"ALTER USER ", Kind::Statement},
                                                  {"SET ", Kind::Statement},
                                                  {"DELIMITER ", Kind::Delimiter},
                                                  {"DELIMITER\t", Kind::Delimiter}}};
    bool undecided = false;
    for (const Start& start : STARTS) {
        if (start.kind == Kind::Delimiter && *opener != 0) {
            continue;
        }
        std::size_t n = std::min(rest.size(), start.words.size());
        if (!iequals(rest.substr(0, n), start.words.substr(0, n))) {
            continue;
        }
        if (n == start.words.size()) {
            return start.kind;
        }
        undecided = true;
    }
    return undecided ? Kind::Undecided : Kind::Other;
}

struct Token {
    enum Type { Word, Quoted, Punct } type;
    std::string value;
    std::size_t end = 0;
};

// The tokens of one held statement, quotes read with the same escape rules the client applies.
std::vector<Token> tokenize(std::string_view text, std::size_t from, bool backslash_escapes, bool ansi_quotes) {
    std::vector<Token> tokens;
    std::size_t at = from;
    auto word_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
               c == '.' || static_cast<unsigned char>(c) >= 0x80;
    };
    while (at < text.size()) {
        char c = text[at];
        if (is_sql_space(c)) {
            ++at;
            continue;
        }
        if (c == '\'' || c == '"' || c == '`') {
            bool escapes = backslash_escapes && c != '`' && !(c == '"' && ansi_quotes);
            std::string value;
            std::size_t i = at + 1;
            for (; i < text.size(); ++i) {
                if (escapes && text[i] == '\\' && i + 1 < text.size()) {
                    value += text[++i];
                } else if (text[i] == c && i + 1 < text.size() && text[i + 1] == c) {
                    value += c;
                    ++i;
                } else if (text[i] == c) {
                    break;
                } else {
                    value += text[i];
                }
            }
            at = std::min(i + 1, text.size());
            tokens.push_back({Token::Quoted, std::move(value), at});
            continue;
        }
        if (word_char(c)) {
            std::size_t i = at;
            while (i < text.size() && word_char(text[i])) {
                ++i;
            }
            tokens.push_back({Token::Word, std::string(text.substr(at, i - at)), i});
            at = i;
            continue;
        }
        tokens.push_back({Token::Punct, std::string(1, c), at + 1});
        ++at;
    }
    return tokens;
}

bool is_word(const std::vector<Token>& tokens, std::size_t at, std::string_view word) {
    return at < tokens.size() && tokens[at].type == Token::Word && iequals(tokens[at].value, word);
}

bool is_punct(const std::vector<Token>& tokens, std::size_t at, char c) {
    return at < tokens.size() && tokens[at].type == Token::Punct && tokens[at].value[0] == c;
}

// The server's own accounts, made by its installer, and those of the user the restore signs in as: the target
// server keeps its own.
bool kept_account(const std::vector<Token>& tokens, std::size_t at, std::string_view connecting_user) {
    if (at + 2 >= tokens.size() || tokens[at].type == Token::Punct || !is_punct(tokens, at + 1, '@') ||
        tokens[at + 2].type == Token::Punct || is_punct(tokens, at + 3, ',')) {
        return false;
    }
    const std::string& user = tokens[at].value;
    const bool local = iequals(tokens[at + 2].value, "localhost");
    return user == "root" || (local && (user == "mariadb.sys" || user == "mysql")) ||
           (!connecting_user.empty() && user == connecting_user);
}

std::size_t find_word(const std::vector<Token>& tokens, std::size_t from, std::string_view word) {
    for (std::size_t i = from; i < tokens.size(); ++i) {
        if (is_word(tokens, i, word)) {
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

Rewrite account_rewrite(const std::vector<Token>& t, std::string_view user) {
    Rewrite rewrite;
    if (is_word(t, 0, "CREATE") && (is_word(t, 1, "USER") || is_word(t, 1, "ROLE"))) {
        bool guarded = is_word(t, 2, "IF") && is_word(t, 3, "NOT") && is_word(t, 4, "EXISTS");
        rewrite.drop = is_word(t, 1, "USER") && kept_account(t, guarded ? 5 : 2, user);
        if (!guarded) {
            rewrite.insert_at = t[1].end;
        }
    } else if (is_word(t, 0, "GRANT")) {
        rewrite.drop = kept_account(t, find_word(t, 1, "TO") + 1, user);
    } else if (is_word(t, 0, "SET") && is_word(t, 1, "DEFAULT") && is_word(t, 2, "ROLE")) {
        rewrite.drop = kept_account(t, find_word(t, 3, "FOR") + 1, user);
    } else if (is_word(t, 0, "ALTER") && is_word(t, 1, "USER")) {
        rewrite.drop = kept_account(t, is_word(t, 2, "IF") && is_word(t, 3, "EXISTS") ? 4 : 2, user);
    }
    return rewrite;
}

} // namespace

void AccountStatementFilter::feed(std::string_view chunk, std::string& out) {
    pending_.append(chunk);
    run(pending_, false, out);
}

void AccountStatementFilter::finish(std::string& out) {
    run(pending_, true, out);
    if (hold_ == Hold::Statement) {
        release(out);
    }
    out += held_;
    held_.clear();
    hold_ = Hold::None;
}

void AccountStatementFilter::run(std::string_view data, bool at_end, std::string& out) {
    std::size_t at = 0;
    while (at < data.size()) {
        if (hold_ == Hold::DelimiterLine) {
            // A client command, read as a whole line before any SQL lexing.
            std::size_t newline = data.find('\n', at);
            std::size_t end = newline == std::string_view::npos ? data.size() : newline + 1;
            held_.append(data.substr(at, end - at));
            at = end;
            if (newline != std::string_view::npos || at_end) {
                end_delimiter_line(out);
            } else if (held_.size() > HOLD_LIMIT) {
                out += held_;
                held_.clear();
                hold_ = Hold::None;
            }
            continue;
        }
        if (hold_ == Hold::None) {
            if (line_start_ && !statement_started_ && quote_ == 0 && !block_comment_ && !line_comment_ &&
                !is_sql_space(data[at])) {
                hold_ = Hold::Prefix;
            } else if (std::size_t end = plain_end(data, at); end > at) {
                // Bytes that change nothing the lexer tracks but where a statement starts: passed on whole.
                std::string_view plain = data.substr(at, end - at);
                if (quote_ == 0 && !block_comment_ && !line_comment_ && !statement_started_) {
                    statement_started_ =
                        std::any_of(plain.begin(), plain.end(), [](char c) { return !is_sql_space(c); });
                }
                line_start_ = plain.back() == '\n';
                out += plain;
                at = end;
                continue;
            }
        }
        bool ended = false;
        std::size_t n = step(data, at, at_end, ended);
        if (n == 0) {
            break;
        }
        line_start_ = data[at + n - 1] == '\n';
        emit(data.substr(at, n), ended, out);
        at += n;
    }
    pending_.erase(0, at);
}

std::size_t AccountStatementFilter::plain_end(std::string_view data, std::size_t at) const {
    const char delimiter = delimiter_.front();
    std::size_t end = at;
    if (line_comment_) {
        while (end < data.size() && data[end] != '\n') {
            ++end;
        }
    } else if (block_comment_) {
        while (end < data.size() && data[end] != '*' && data[end] != '/') {
            ++end;
        }
    } else if (quote_ != 0) {
        while (end < data.size() && data[end] != quote_ && data[end] != '\\') {
            ++end;
        }
    } else {
        auto plain = [delimiter](char c) {
            return c != delimiter && c != '\n' && c != '\\' && c != '#' && c != '-' && c != '/' && c != '*' &&
                   c != '\'' && c != '"' && c != '`';
        };
        while (end < data.size() && plain(data[end])) {
            ++end;
        }
    }
    return end;
}

std::size_t AccountStatementFilter::step(std::string_view data, std::size_t at, bool at_end, bool& ended) {
    const std::size_t left = data.size() - at;
    // Enough to tell a delimiter, "-- " and "/*M!" apart.
    if (left < std::max<std::size_t>(4, delimiter_.size()) && !at_end) {
        return 0;
    }
    auto peek = [&](std::size_t k) { return at + k < data.size() ? data[at + k] : '\0'; };
    const char c = data[at];
    if (line_comment_) {
        line_comment_ = c != '\n';
        return 1;
    }
    const bool escapes = quote_ == 0 || (quote_ != '`' && !(quote_ == '"' && ansi_quotes_) && !no_backslash_escapes_);
    if (!block_comment_ && c == '\\' && escapes) {
        statement_started_ = true;
        return std::min<std::size_t>(2, left);
    }
    if (!block_comment_ && quote_ == 0 && data.substr(at).starts_with(delimiter_)) {
        statement_started_ = false;
        ended = true;
        return delimiter_.size();
    }
    if (!block_comment_ && quote_ == 0 &&
        (c == '#' || (c == '-' && peek(1) == '-' && (is_sql_space(peek(2)) || at + 2 >= data.size())))) {
        line_comment_ = true;
        return 1;
    }
    const bool opens_section = c == '/' && peek(1) == '*' && (peek(2) == '!' || peek(2) == '+');
    if (quote_ == 0 && c == '/' && peek(1) == '*' && !opens_section && !(peek(2) == 'M' && peek(3) == '!')) {
        block_comment_ = true;
        return 2;
    }
    // As in the client, a /* comment inside a /*! section needs a second */ to end.
    if (block_comment_ && !versioned_section_ && c == '*' && peek(1) == '/') {
        block_comment_ = false;
        return 2;
    }
    if (quote_ == 0 && opens_section) {
        versioned_section_ = true;
    } else if (quote_ == 0 && versioned_section_ && c == '*' && peek(1) == '/') {
        versioned_section_ = false;
    }
    if (c == quote_) {
        quote_ = 0;
    } else if (!block_comment_ && quote_ == 0 && (c == '\'' || c == '"' || c == '`')) {
        quote_ = c;
    }
    if (!block_comment_ && !is_sql_space(c)) {
        statement_started_ = true;
    }
    return 1;
}

void AccountStatementFilter::emit(std::string_view bytes, bool statement_ended, std::string& out) {
    if (hold_ == Hold::None) {
        out += bytes;
        return;
    }
    held_ += bytes;
    if (hold_ == Hold::Prefix) {
        switch (classify_statement(held_)) {
        case Kind::Undecided:
            if (!statement_ended) {
                return;
            }
            [[fallthrough]];
        case Kind::Other:
            out += held_;
            held_.clear();
            hold_ = Hold::None;
            return;
        case Kind::Statement:
            hold_ = Hold::Statement;
            break;
        case Kind::Delimiter:
            hold_ = Hold::DelimiterLine;
            return;
        }
    }
    if (statement_ended) {
        release(out);
    } else if (held_.size() > HOLD_LIMIT) {
        out += held_;
        held_.clear();
        hold_ = Hold::None;
    }
}

void AccountStatementFilter::release(std::string& out) {
    const std::size_t opener = versioned_opener(held_).value_or(0);
    auto tokens = tokenize(held_, opener, !no_backslash_escapes_, ansi_quotes_);
    if (is_word(tokens, 0, "SET")) {
        track_sql_mode(std::string_view(held_).substr(opener));
    }
    Rewrite rewrite = account_rewrite(tokens, connecting_user_);
    if (!rewrite.drop) {
        if (rewrite.insert_at) {
            held_.insert(*rewrite.insert_at, " IF NOT EXISTS");
        }
        out += held_;
    }
    held_.clear();
    hold_ = Hold::None;
}

void AccountStatementFilter::end_delimiter_line(std::string& out) {
    std::string_view line = std::string_view(held_).substr(std::string_view("DELIMITER").size());
    std::size_t start = line.find_first_not_of(" \t");
    if (start != std::string_view::npos) {
        std::size_t end = line.find_first_of(" \t\r\n", start);
        std::string_view token = line.substr(start, end == std::string_view::npos ? end : end - start);
        if (!token.empty()) {
            delimiter_ = std::string(token);
        }
    }
    out += held_;
    held_.clear();
    hold_ = Hold::None;
    statement_started_ = false;
    line_start_ = true;
}

// Follows the session's sql_mode through the SET statements a dump writes around its routines, since
// NO_BACKSLASH_ESCAPES and ANSI_QUOTES change where the client sees a quoted text end.
void AccountStatementFilter::track_sql_mode(std::string_view statement) {
    auto tokens = tokenize(statement, 0, !no_backslash_escapes_, ansi_quotes_);
    std::size_t i = 1;
    auto sql_mode_target = [&](std::size_t& at) {
        if (is_word(tokens, at, "SESSION") || is_word(tokens, at, "LOCAL")) {
            ++at;
        } else if (is_punct(tokens, at, '@') && is_punct(tokens, at + 1, '@')) {
            at += 2;
        }
        if (at < tokens.size() && tokens[at].type == Token::Word) {
            std::string name = upper(tokens[at].value);
            if (name == "SQL_MODE" || name == "SESSION.SQL_MODE" || name == "LOCAL.SQL_MODE") {
                ++at;
                return true;
            }
        }
        return false;
    };
    while (i < tokens.size()) {
        std::size_t at = i;
        std::optional<std::string> variable;
        bool mode = false;
        if (is_punct(tokens, at, '@') && !is_punct(tokens, at + 1, '@') && at + 1 < tokens.size() &&
            tokens[at + 1].type != Token::Punct) {
            variable = upper(tokens[at + 1].value);
            at += 2;
        } else {
            mode = sql_mode_target(at);
        }
        std::optional<std::string> value;
        if (is_punct(tokens, at, '=') || (is_punct(tokens, at, ':') && is_punct(tokens, at + 1, '='))) {
            at += is_punct(tokens, at, ':') ? 2 : 1;
            std::size_t probe = at;
            if (at < tokens.size() && tokens[at].type == Token::Quoted) {
                value = tokens[at++].value;
            } else if (is_punct(tokens, at, '@') && is_punct(tokens, at + 1, '@') && sql_mode_target(probe)) {
                value = sql_mode_;
                at = probe;
            } else if (is_punct(tokens, at, '@') && at + 1 < tokens.size() && tokens[at + 1].type != Token::Punct) {
                auto known = variables_.find(upper(tokens[at + 1].value));
                if (known != variables_.end()) {
                    value = known->second;
                }
                at += 2;
            }
        }
        if (value && variable) {
            variables_[*variable] = *value;
        } else if (value && mode) {
            set_sql_mode(*value);
        }
        // On to the next assignment, past whatever this one held.
        int depth = 0;
        while (at < tokens.size() && !(depth == 0 && is_punct(tokens, at, ','))) {
            depth += is_punct(tokens, at, '(') ? 1 : is_punct(tokens, at, ')') ? -1 : 0;
            ++at;
        }
        i = at + 1;
    }
}

void AccountStatementFilter::set_sql_mode(std::string mode) {
    sql_mode_ = std::move(mode);
    no_backslash_escapes_ = false;
    ansi_quotes_ = false;
    std::string_view rest = sql_mode_;
    while (!rest.empty()) {
        std::size_t comma = rest.find(',');
        std::string flag = upper(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        no_backslash_escapes_ = no_backslash_escapes_ || flag == "NO_BACKSLASH_ESCAPES";
        for (std::string_view quoting : {"ANSI_QUOTES", "ANSI", "DB2", "MAXDB", "MSSQL", "ORACLE", "POSTGRESQL"}) {
            ansi_quotes_ = ansi_quotes_ || flag == quoting;
        }
    }
}

} // namespace hoardline
