#include "databases/database_client_lexer.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace hoardline {
namespace {

// Enough to see a delimiter (at most 15 bytes), a four-byte character and "delimiter" ahead.
constexpr std::size_t LOOKAHEAD = 20;
// The client's own bounds: a delimiter command reads the first 255 bytes of its line and keeps a delimiter
// of at most 15; a line that long is far beyond anything a dump writes, and past it this lexer gives up.
constexpr std::size_t COMMAND_LINE_LIMIT = 255;
constexpr std::size_t DELIMITER_LIMIT = 15;
constexpr std::size_t LINE_LIMIT = std::size_t{512} << 20;
constexpr std::string_view DELIMITER_WORD = "delimiter";

bool is_client_space(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_graph(unsigned char c) {
    return c > ' ' && c != 0x7f && c != 0xff;
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool starts_with_word(std::string_view text, std::string_view word) {
    return text.size() >= word.size() &&
           std::equal(word.begin(), word.end(), text.begin(), [](char w, char t) { return w == lower(t); });
}

// The length of the valid utf8mb4 character at the start of `s`, 0 for a single byte or an invalid one.
std::size_t utf8_length(std::string_view s) {
    auto at = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; };
    auto cont = [&](std::size_t i) { return (at(i) & 0xC0) == 0x80; };
    const unsigned char b0 = at(0);
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        return cont(1) ? 2 : 0;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        return cont(1) && cont(2) && (b0 >= 0xE1 || at(1) >= 0xA0) ? 3 : 0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        return cont(1) && cont(2) && cont(3) && (b0 >= 0xF1 || at(1) >= 0x90) && (b0 <= 0xF3 || at(1) <= 0x8F) ? 4 : 0;
    }
    return 0;
}

// A C string's view: the client reads command lines and buffers up to their first NUL byte.
std::string_view c_string(std::string_view text) {
    return text.substr(0, std::min(text.size(), text.find('\0')));
}

// The client's remove_cntrl: what it sends ends at the last byte its utf8mb4 table counts as printable
// (every byte from 0x80 on but 0xFF).
void trim_end(std::string& text) {
    while (!text.empty() && !is_graph(static_cast<unsigned char>(text.back()))) {
        text.pop_back();
    }
}

char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), ascii_upper);
    return out;
}

} // namespace

bool sql_iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_upper(x) == ascii_upper(y); });
}

// The length of a versioned comment's opener ("/*!50003 ", "/*M!100005 ") at the start of `text`, or 0.
std::size_t versioned_opener(std::string_view text) {
    for (std::string_view mark : {std::string_view("/*!"), std::string_view("/*M!")}) {
        if (!text.starts_with(mark)) {
            continue;
        }
        std::size_t end = mark.size();
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
            ++end;
        }
        return end > mark.size() && end < text.size() && text[end] == ' ' ? end + 1 : 0;
    }
    return 0;
}

std::vector<std::string> client_reading_options(ClientReading reading) {
    return {"--binary-mode=1", "--default-character-set=utf8mb4",
            reading.keep_comments ? "--comments" : "--skip-comments"};
}

namespace {

// The end of the plain comment the server sees at `at` ("/*" but for "/*!" and "/*M!", "#", and "--" before
// white space or a control character), at itself when none starts there, npos when it is still open.
std::size_t comment_end(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; };
    if (byte(at) == '/' && byte(at + 1) == '*' && byte(at + 2) != '!' &&
        !(byte(at + 2) == 'M' && byte(at + 3) == '!')) {
        const std::size_t close = text.find("*/", at + 2);
        return close == std::string_view::npos ? close : close + 2;
    }
    const bool dashes =
        byte(at) == '-' && byte(at + 1) == '-' && at + 2 < text.size() && (byte(at + 2) <= ' ' || byte(at + 2) == 0x7f);
    if (byte(at) == '#' || dashes) {
        const std::size_t newline = text.find('\n', at);
        return newline == std::string_view::npos ? newline : newline + 1;
    }
    return at;
}

} // namespace

std::size_t statement_start(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        if (is_client_space(static_cast<unsigned char>(text[at]))) {
            ++at;
            continue;
        }
        const std::size_t end = comment_end(text, at);
        if (end == at || end == std::string_view::npos) {
            return end;
        }
        at = end;
    }
    return at;
}

// The tokens of one held statement, quotes read with the same escape rules the client applies and plain
// comments left out as the server leaves them.
std::vector<SqlToken> sql_tokens(std::string_view text, std::size_t from, bool backslash_escapes, bool ansi_quotes) {
    std::vector<SqlToken> tokens;
    std::size_t at = from;
    auto word_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
               c == '.' || static_cast<unsigned char>(c) >= 0x80;
    };
    while (at < text.size()) {
        char c = text[at];
        if (is_client_space(static_cast<unsigned char>(c))) {
            ++at;
            continue;
        }
        if (const std::size_t end = comment_end(text, at); end != at) {
            at = std::min(end, text.size());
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
            tokens.push_back({SqlToken::Quoted, std::move(value), at});
            continue;
        }
        if (word_char(c)) {
            std::size_t i = at;
            while (i < text.size() && word_char(text[i])) {
                ++i;
            }
            tokens.push_back({SqlToken::Word, std::string(text.substr(at, i - at)), i});
            at = i;
            continue;
        }
        tokens.push_back({SqlToken::Punct, std::string(1, c), at + 1});
        ++at;
    }
    return tokens;
}

bool token_is_word(const std::vector<SqlToken>& tokens, std::size_t at, std::string_view word) {
    return at < tokens.size() && tokens[at].type == SqlToken::Word && sql_iequals(tokens[at].value, word);
}

bool token_is_punct(const std::vector<SqlToken>& tokens, std::size_t at, char c) {
    return at < tokens.size() && tokens[at].type == SqlToken::Punct && tokens[at].value[0] == c;
}

void ClientLexer::append(std::string_view bytes) {
    std::size_t room = keep_ > text_.size() ? keep_ - text_.size() : 0;
    if (bytes.size() > room) {
        text_truncated_ = true;
    }
    text_.append(bytes.substr(0, room));
    if (tail_.size() < DELIMITER_WORD.size()) {
        tail_.append(bytes.substr(0, DELIMITER_WORD.size() - tail_.size()));
    }
    tail_length_ += bytes.size();
}

ClientLexer::Step ClientLexer::step(std::string_view data, std::size_t at, bool at_end) {
    const std::size_t newline = data.find('\n', at);
    const std::size_t eol = newline == std::string_view::npos ? data.size() : newline;
    if (!at_end && newline == std::string_view::npos && data.size() - at < LOOKAHEAD) {
        return {};
    }
    auto peek = [&](std::size_t k) -> char { return at + k < eol ? data[at + k] : '\0'; };
    const char c = data[at];
    const auto uc = static_cast<unsigned char>(c);
    const bool was_in_statement = in_statement();
    auto result = [&](std::size_t n, Event event = Event::None) {
        if (event == Event::None && !was_in_statement && in_statement()) {
            event = Event::TextBegins;
        }
        return Step{n, event};
    };

    if (mode_ == Mode::AfterDelimiter || mode_ == Mode::TrailingComment) {
        if (mode_ == Mode::AfterDelimiter && c != '\n' && is_client_space(uc)) {
            // Kept: the client adds the white space after a delimiter to the statement it ends.
            ++line_length_;
            append(data.substr(at, 1));
            return result(1);
        }
        if (mode_ == Mode::AfterDelimiter &&
            (c == '#' || (c == '-' && peek(1) == '-' && is_client_space(static_cast<unsigned char>(peek(2)))))) {
            mode_ = Mode::TrailingComment;
        }
        if (mode_ == Mode::TrailingComment && c != '\n' && c != '\0') {
            ++line_length_;
            append(data.substr(at, 1));
            flush();
            return result(1);
        }
        // The statement ends before this byte, which the client reads on as usual.
        mode_ = Mode::Body;
        flush();
        if (Event ended = end_statement(); ended != Event::None) {
            return {0, ended};
        }
        return step(data, at, at_end);
    }
    if (c == '\n' && mode_ != Mode::Head && mode_ != Mode::LineStart) {
        if (mode_ == Mode::CommentLine && std::exchange(comment_alone_, false)) {
            // A comment line of its own goes to the server at once.
            const Event sent = end_statement();
            overwritten_ = std::exchange(overwrite_next_, false);
            mode_ = Mode::LineStart;
            line_length_ = 0;
            return result(1, sent);
        }
        if (mode_ == Mode::DelimiterLine) {
            run_delimiter(command_line_);
        } else if (mode_ != Mode::SkipLine) {
            end_line();
        }
        overwritten_ = std::exchange(overwrite_next_, false);
        mode_ = Mode::LineStart;
        line_length_ = 0;
        return result(1);
    }
    if (++line_length_ > LINE_LIMIT) {
        lost_ = true;
    }
    switch (mode_) {
    case Mode::LineStart:
        if (std::exchange(overwritten_, false) && c != '\n') {
            // This byte reads as a newline: an empty line of its own.
            end_line();
            line_length_ = 0;
            return result(1);
        }
        ss_comment_ = false;
        need_space_ = false;
        command_line_.clear();
        if (first_line_) {
            first_line_ = false;
            if (data.substr(at, 3) == "\xEF\xBB\xBF") {
                line_length_ = 0;
                first_line_ = false;
                return result(3);
            }
        }
        if (c == '\0' && text_.empty() && !text_truncated_) {
            mode_ = Mode::SkipLine;
            return result(1);
        }
        if (c == '\n') {
            end_line();
            line_length_ = 0;
            return result(1);
        }
        --line_length_;
        mode_ = text_.empty() && !text_truncated_ && !ml_comment_ && in_string_ == 0 ? Mode::Head : Mode::Body;
        return step(data, at, at_end);
    case Mode::Head: {
        // A line the client may run as its DELIMITER command: leading white space, then the word.
        if (c == '\n') {
            if (preserve_) {
                append(command_line_);
            }
            end_line();
            mode_ = Mode::LineStart;
            line_length_ = 0;
            return result(1);
        }
        if (is_client_space(uc)) {
            command_line_ += c;
            return result(1);
        }
        std::string_view ahead = c_string(data.substr(at, std::min(eol - at, DELIMITER_WORD.size())));
        mode_ = starts_with_word(ahead, DELIMITER_WORD) ? Mode::DelimiterLine : Mode::Body;
        --line_length_;
        if (mode_ == Mode::Body && preserve_ && !command_line_.empty()) {
            // Not a command line: its leading white space is the statement's first text.
            append(command_line_);
            Step next = step(data, at, at_end);
            if (next.event == Event::None) {
                next.event = Event::TextBegins;
            }
            return next;
        }
        return step(data, at, at_end);
    }
    case Mode::DelimiterLine:
        if (command_line_.size() < COMMAND_LINE_LIMIT && command_line_.find('\0') == std::string::npos) {
            command_line_ += c;
        }
        return result(1);
    case Mode::SkipLine:
    case Mode::SkipLineKeepEnd:
        return result(1);
    case Mode::CommentLine:
        // A kept line comment runs to the line's end or its first NUL byte, where the client stops reading.
        if (c == '\0') {
            mode_ = Mode::SkipLineKeepEnd;
            if (std::exchange(comment_alone_, false)) {
                return result(1, end_statement());
            }
            return result(1);
        }
        // The client appends it to what it holds directly, past the part its DELIMITER check reads.
        append(data.substr(at, 1));
        flush();
        return result(1);
    case Mode::AfterDelimiter:
    case Mode::TrailingComment:
        break;
    case Mode::SkipParams:
        // "\C" takes the rest of the statement up to the delimiter as its argument.
        if (c == '\0') {
            mode_ = Mode::Body;
            --line_length_;
            return step(data, at, at_end);
        }
        if (data.substr(at).starts_with(delimiter_) && delimiter_.size() <= eol - at) {
            mode_ = Mode::Body;
            line_length_ += delimiter_.size() - 1;
            return result(delimiter_.size());
        }
        return result(1);
    case Mode::SkipToCommentEnd:
        if (c == '\0' || (c == '*' && peek(1) == '/')) {
            mode_ = Mode::Body;
            --line_length_;
            return step(data, at, at_end);
        }
        return result(1);
    case Mode::Body:
        break;
    }

    const bool empty = text_.empty() && !text_truncated_;
    if (is_client_space(uc) && empty && !preserve_) {
        return result(1);
    }
    if (uc >= 0x80) {
        if (std::size_t n = utf8_length(data.substr(at, eol - at)); n > 0) {
            if (!ml_comment_ || preserve_) {
                append(data.substr(at, n));
            }
            line_length_ += n - 1;
            return result(n);
        }
    }
    const bool escapes =
        in_string_ != '`' && !(in_string_ == '"' && ansi_quotes_) && !(in_string_ != 0 && no_backslash_escapes_);
    if (!ml_comment_ && c == '\\' && escapes) {
        const char next = peek(1);
        if (in_string_ != 0 && at + 1 >= eol) {
            // In a quoted text the client keeps the backslash and the line's terminating NUL; when nothing
            // of the line was dropped, the newline it then adds lands on the next line's first byte.
            append(std::string_view("\\\0", 2));
            overwrite_next_ = tail_length_ == line_length_ + 1;
            return result(1);
        }
        if (next == '\0' && in_string_ == 0) {
            // Outside a quoted text, a backslash before a NUL byte or the line's end ends the line.
            mode_ = Mode::SkipLineKeepEnd;
            return result(1);
        }
        ++line_length_;
        if (in_string_ != 0 || next == 'N') {
            append(data.substr(at, 2));
            return result(2);
        }
        if (next == '-') {
            flush();
            return result(2);
        }
        if (next == 'C') {
            // A character set switch: the lexing of the bytes after it is the client's own matter.
            lost_ = true;
            flush();
            mode_ = ss_comment_ ? Mode::SkipToCommentEnd : Mode::SkipParams;
            return result(2);
        }
        // An unknown command: the client complains and keeps both bytes.
        append(data.substr(at, 2));
        return result(2);
    }
    bool at_delimiter = !ml_comment_ && in_string_ == 0;
    for (std::size_t i = 0; at_delimiter && i < delimiter_.size(); ++i) {
        at_delimiter = peek(i) == delimiter_[i];
    }
    if (at_delimiter) {
        line_length_ += delimiter_.size() - 1;
        flush();
        if (preserve_) {
            // The white space after it, and a line comment after that, still belong to this statement.
            mode_ = Mode::AfterDelimiter;
            return result(delimiter_.size());
        }
        return {delimiter_.size(), end_statement()};
    }
    if (!ml_comment_ && in_string_ == 0 &&
        (c == '#' || (c == '-' && peek(1) == '-' &&
                      (is_client_space(static_cast<unsigned char>(peek(2))) || peek(2) == '\0' || empty)))) {
        flush();
        if (preserve_) {
            comment_alone_ = empty;
            mode_ = Mode::CommentLine;
            append(data.substr(at, 1));
            return result(1);
        }
        mode_ = Mode::SkipLineKeepEnd;
        return result(1);
    }
    if (in_string_ == 0 && c == '/' && peek(1) == '*' && !(peek(2) == '!' || (peek(2) == 'M' && peek(3) == '!'))) {
        if (preserve_) {
            append(data.substr(at, 2));
        }
        ml_comment_ = true;
        flush();
        ++line_length_;
        return result(2);
    }
    if (ml_comment_ && !ss_comment_ && c == '*' && peek(1) == '/') {
        if (preserve_) {
            append(data.substr(at, 2));
        }
        ml_comment_ = false;
        flush();
        need_space_ = true;
        ++line_length_;
        return result(2);
    }
    if (in_string_ == 0 && c == '/' && peek(1) == '*' && peek(2) == '!') {
        ss_comment_ = true;
    } else if (in_string_ == 0 && ss_comment_ && c == '*' && peek(1) == '/') {
        ss_comment_ = false;
    }
    if (c == in_string_) {
        in_string_ = 0;
    } else if (!ml_comment_ && in_string_ == 0 && (c == '\'' || c == '"' || c == '`')) {
        in_string_ = c;
    }
    if (!ml_comment_ || preserve_) {
        if (need_space_ && !is_client_space(uc)) {
            append(" ");
        }
        need_space_ = false;
        append(std::string_view(&c, 1));
    }
    return result(1);
}

void ClientLexer::end_line() {
    if ((!ml_comment_ || preserve_) && in_statement()) {
        const bool delimiter_tail = tail_length_ >= DELIMITER_WORD.size() && starts_with_word(tail_, DELIMITER_WORD);
        if (!delimiter_tail || in_string_ != 0 || ml_comment_) {
            append("\n");
        }
    }
    flush();
    // Without comments kept the client never holds white space alone; with them it does, and sends none of it.
    if (!preserve_ && !text_truncated_ && std::all_of(text_.begin(), text_.end(), [](char b) {
            return is_client_space(static_cast<unsigned char>(b));
        })) {
        text_.clear();
    }
    ss_comment_ = false;
    need_space_ = false;
}

ClientLexer::Event ClientLexer::end_statement() {
    std::string text = std::move(text_);
    const bool truncated = text_truncated_;
    text_.clear();
    text_truncated_ = false;
    // In binary mode the only named command is DELIMITER; the client runs it instead of sending the text.
    std::string_view name = c_string(text);
    while (!name.empty() && is_client_space(static_cast<unsigned char>(name.front()))) {
        name.remove_prefix(1);
    }
    if (starts_with_word(name, DELIMITER_WORD)) {
        run_delimiter(text);
        return Event::None;
    }
    trim_end(text);
    if (text.empty() && !truncated) {
        return Event::None;
    }
    sent_ = std::move(text);
    sent_truncated_ = truncated;
    follow_session();
    return Event::StatementEnds;
}

// The server reports the session's quoting after each statement; the dump changes it only with SET.
void ClientLexer::follow_session() {
    const std::size_t start = statement_start(sent_);
    if (start == std::string::npos) {
        return;
    }
    const std::size_t opener = start + versioned_opener(std::string_view(sent_).substr(start));
    if (!sent_truncated_ && token_is_word(sql_tokens(sent_, opener, !no_backslash_escapes_, ansi_quotes_), 0, "SET")) {
        track_sql_mode(std::string_view(sent_).substr(opener));
    }
}

bool ClientLexer::finish() {
    comment_alone_ = false;
    if (mode_ == Mode::AfterDelimiter || mode_ == Mode::TrailingComment) {
        mode_ = Mode::LineStart;
        return end_statement() == Event::StatementEnds;
    }
    if (mode_ == Mode::DelimiterLine) {
        run_delimiter(command_line_);
    } else if (mode_ != Mode::SkipLine && mode_ != Mode::LineStart && mode_ != Mode::Head) {
        end_line();
    }
    mode_ = Mode::LineStart;
    std::string text = std::move(text_);
    const bool truncated = text_truncated_;
    text_.clear();
    text_truncated_ = false;
    trim_end(text);
    if (text.empty() && !truncated) {
        return false;
    }
    sent_ = std::move(text);
    sent_truncated_ = truncated;
    follow_session();
    return true;
}

// The client's DELIMITER: the first word after the command, quoted or not, backslashes removed; refused
// when empty or when it still holds a backslash.
void ClientLexer::run_delimiter(std::string_view line) {
    std::string buffer(c_string(line).substr(0, COMMAND_LINE_LIMIT));
    std::size_t at = 0;
    while (at < buffer.size() && is_client_space(static_cast<unsigned char>(buffer[at]))) {
        ++at;
    }
    while (at < buffer.size() && !is_client_space(static_cast<unsigned char>(buffer[at]))) {
        ++at;
    }
    if (at >= buffer.size()) {
        return;
    }
    while (at < buffer.size() && is_client_space(static_cast<unsigned char>(buffer[at]))) {
        ++at;
    }
    char quote = 0;
    if (at < buffer.size() && (buffer[at] == '\'' || buffer[at] == '"' || buffer[at] == '`')) {
        quote = buffer[at++];
    }
    const std::size_t start = at;
    std::string argument;
    for (; at < buffer.size(); ++at) {
        const bool more = at + 1 < buffer.size();
        if ((buffer[at] == '\\' && more && quote != '`') ||
            (quote != 0 && buffer[at] == quote && more && buffer[at + 1] == quote)) {
            argument += buffer[++at];
        } else if (buffer[at] == (quote != 0 ? quote : ' ')) {
            quote = 0;
            break;
        } else {
            argument += buffer[at];
        }
    }
    if (at == start || quote != 0 || argument.empty() || argument.find('\\') != std::string::npos) {
        return;
    }
    delimiter_ = argument.substr(0, DELIMITER_LIMIT);
}

// Follows the session's sql_mode through the SET statements a dump writes around its routines, since
// NO_BACKSLASH_ESCAPES and ANSI_QUOTES change where the client sees a quoted text end.
void ClientLexer::track_sql_mode(std::string_view statement) {
    auto tokens = sql_tokens(statement, 0, !no_backslash_escapes_, ansi_quotes_);
    std::size_t i = 1;
    auto sql_mode_target = [&](std::size_t& at) {
        if (token_is_word(tokens, at, "SESSION") || token_is_word(tokens, at, "LOCAL")) {
            ++at;
        } else if (token_is_punct(tokens, at, '@') && token_is_punct(tokens, at + 1, '@')) {
            at += 2;
        }
        if (at < tokens.size() && tokens[at].type == SqlToken::Word) {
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
        if (token_is_punct(tokens, at, '@') && !token_is_punct(tokens, at + 1, '@') && at + 1 < tokens.size() &&
            tokens[at + 1].type != SqlToken::Punct) {
            variable = upper(tokens[at + 1].value);
            at += 2;
        } else {
            mode = sql_mode_target(at);
        }
        std::optional<std::string> value;
        if (token_is_punct(tokens, at, '=') ||
            (token_is_punct(tokens, at, ':') && token_is_punct(tokens, at + 1, '='))) {
            at += token_is_punct(tokens, at, ':') ? 2 : 1;
            std::size_t probe = at;
            if (at < tokens.size() && tokens[at].type == SqlToken::Quoted) {
                value = tokens[at++].value;
            } else if (token_is_punct(tokens, at, '@') && token_is_punct(tokens, at + 1, '@') &&
                       sql_mode_target(probe)) {
                value = sql_mode_;
                at = probe;
            } else if (token_is_punct(tokens, at, '@') && at + 1 < tokens.size() &&
                       tokens[at + 1].type != SqlToken::Punct) {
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
        while (at < tokens.size() && !(depth == 0 && token_is_punct(tokens, at, ','))) {
            depth += token_is_punct(tokens, at, '(') ? 1 : token_is_punct(tokens, at, ')') ? -1 : 0;
            ++at;
        }
        i = at + 1;
    }
}

void ClientLexer::set_sql_mode(std::string mode) {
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
