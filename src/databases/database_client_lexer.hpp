#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline {

// One token of a statement's text: a word, a quoted text (its value unescaped) or one other character.
struct SqlToken {
    enum Type { Word, Quoted, Punct } type;
    std::string value;
    // Where the token ends in the text.
    std::size_t end = 0;
};

// The tokens of a statement from `from` on, quotes read with the session's escape rules.
std::vector<SqlToken> sql_tokens(std::string_view text, std::size_t from, bool backslash_escapes, bool ansi_quotes);
bool token_is_word(const std::vector<SqlToken>& tokens, std::size_t at, std::string_view word);
bool token_is_punct(const std::vector<SqlToken>& tokens, std::size_t at, char c);
bool sql_iequals(std::string_view a, std::string_view b);
// The length of a versioned comment's opener ("/*!50003 ", "/*M!100005 ") at the start of `text`, or 0.
std::size_t versioned_opener(std::string_view text);
// Where a statement's own words begin, past the white space and plain comments the server skips; npos while
// a leading comment is still open.
std::size_t statement_start(std::string_view text);

// How the client is run to read a file: with --comments it keeps comments and sends them to the server.
struct ClientReading {
    bool keep_comments = false;
};
// The restore keeps comments, so routine, trigger, event and view bodies reach the server as they were dumped.
inline constexpr ClientReading RESTORE_CLIENT_READING{.keep_comments = true};
// The client's options for `reading`, which the lexer in the same mode follows.
std::vector<std::string> client_reading_options(ClientReading reading);

// Splits SQL into statements exactly as the MariaDB client does when it reads a file with --binary-mode=1
// and --default-character-set=utf8mb4, with or without --comments: line by line, with its quotes and
// backslash escapes, its comments ("/*+" is a plain one, "/*!" sections end at the line's end; kept, a comment
// line of its own is sent alone and one after a delimiter joins its statement), "\-" and "\C", DELIMITER lines
// and statements, and the sql_mode switches that change where a quoted text ends.
// Each step consumes bytes and tells whether a statement's text began or a statement ended there.
class ClientLexer {
public:
    // `keep`: how many bytes of a statement's text are kept (its beginning).
    explicit ClientLexer(std::size_t keep, ClientReading reading = RESTORE_CLIENT_READING)
        : keep_(keep), preserve_(reading.keep_comments) {}

    enum class Event { None, TextBegins, StatementEnds };
    struct Step {
        // Bytes consumed; 0 with no event when more input is needed to tell. A statement that ends before
        // the byte at hand (after a delimiter's trailing white space) ends with a step of 0 bytes.
        std::size_t length = 0;
        Event event = Event::None;
    };
    // Lexes from `data[at]`; `at_end`: no input follows `data`.
    Step step(std::string_view data, std::size_t at, bool at_end);
    // After the input's last byte: whether the client sends what it still holds as a last statement.
    bool finish();

    // The text of the statement that just ended, as the client sends it (its first `keep` bytes).
    const std::string& statement() const noexcept { return sent_; }
    bool statement_truncated() const noexcept { return sent_truncated_; }
    // Whether a statement's text has begun and not yet ended.
    bool in_statement() const noexcept { return !text_.empty() || text_truncated_; }
    const std::string& text() const noexcept { return text_; }
    // The client switched to a character set whose bytes this lexer does not follow, or read a line longer
    // than it does: from here on its judgement cannot be told.
    bool lost() const noexcept { return lost_; }
    // The session's quoting, followed through the SET statements the client sends (the server reports
    // NO_BACKSLASH_ESCAPES and ANSI_QUOTES to the client after each statement).
    bool no_backslash_escapes() const noexcept { return no_backslash_escapes_; }
    bool ansi_quotes() const noexcept { return ansi_quotes_; }

private:
    enum class Mode {
        LineStart,
        Head,
        Body,
        DelimiterLine,
        SkipLine,
        SkipLineKeepEnd,
        SkipParams,
        SkipToCommentEnd,
        // With comments kept: a line comment, the white space after a delimiter, and a comment after that.
        CommentLine,
        AfterDelimiter,
        TrailingComment
    };

    void append(std::string_view bytes);
    void flush() { tail_.clear(), tail_length_ = 0; }
    void end_line();
    Event end_statement();
    void run_delimiter(std::string_view line);
    void follow_session();
    void track_sql_mode(std::string_view statement);
    void set_sql_mode(std::string mode);

    std::size_t keep_;
    bool preserve_;
    // A kept line comment the statement began with, which the client sends on its own at the line's end.
    bool comment_alone_ = false;
    Mode mode_ = Mode::LineStart;
    bool first_line_ = true;
    std::string delimiter_ = ";";
    char in_string_ = 0;
    bool ml_comment_ = false;
    // Per line, as in the client.
    bool ss_comment_ = false;
    bool need_space_ = false;
    std::size_t line_length_ = 0;
    std::string command_line_;
    // The statement so far, and the part added since the last flush (its first bytes).
    std::string text_;
    bool text_truncated_ = false;
    std::string tail_;
    std::size_t tail_length_ = 0;
    std::string sent_;
    bool sent_truncated_ = false;
    bool lost_ = false;
    // A backslash ending a line inside a quoted text makes the client overwrite the next line's first byte.
    bool overwrite_next_ = false;
    bool overwritten_ = false;
    bool no_backslash_escapes_ = false;
    bool ansi_quotes_ = false;
    std::string sql_mode_;
    std::map<std::string, std::string> variables_;
};

} // namespace hoardline
