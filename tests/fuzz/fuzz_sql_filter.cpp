// The restore filter and the client's lexer it follows: a stream split anywhere reads the same, and content in
// which the client sees no CREATE USER passes through byte for byte.
#include "databases/database_account_filter.hpp"
#include "databases/database_client_lexer.hpp"
#include "fuzz/fuzz_input.hpp"
#include "unit/databases/client_statements.hpp"

#include <cstdlib>
#include <string>

namespace {

std::string filtered(std::string_view sql, std::size_t piece, hoardline::ClientReading reading) {
    hoardline::AccountStatementFilter filter{{"backup", "127.0.0.1"}, reading};
    std::string out;
    for (std::size_t at = 0; at < sql.size(); at += piece) {
        filter.feed(sql.substr(at, piece), out);
    }
    filter.finish(out);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte picks how the stream is cut and whether the client keeps comments.
    const std::size_t piece = 1 + data[0] % 17;
    const hoardline::ClientReading reading{.keep_comments = (data[0] & 0x80) == 0};
    const std::string_view sql = hoardline::fuzzing::input_text(data + 1, size - 1);
    const auto whole = hoardline::test_support::client_statements(sql, sql.size() + 1, reading);
    if (hoardline::test_support::client_statements(sql, piece, reading).sent != whole.sent) {
        std::abort();
    }
    const std::string out = filtered(sql, sql.size() + 1, reading);
    if (filtered(sql, piece, reading) != out) {
        std::abort();
    }
    bool users_section = false;
    for (const std::string& statement : whole.sent) {
        users_section = users_section || hoardline::may_open_users_section(statement, true);
    }
    if (!users_section && out != sql) {
        std::abort();
    }
    return 0;
}
