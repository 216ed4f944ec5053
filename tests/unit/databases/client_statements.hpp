/*
 * Cuts a SQL text into statements by running the lexer over it piece by piece, so a test can show
 * that the result does not depend on where a read ends.
 */
#pragma once

#include "databases/database_client_lexer.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace hoardline::test_support {

// The statements the lexer says the client sends for `sql`, fed `piece` bytes at a time.
struct ClientStatements {
    std::vector<std::string> sent;
};

inline ClientStatements client_statements(std::string_view sql, std::size_t piece,
                                          ClientReading reading = RESTORE_CLIENT_READING) {
    ClientLexer lexer(std::size_t{1} << 20, reading);
    ClientStatements statements;
    std::string pending;
    // Bytes the lexer does not take stay in `pending` and are offered again together with the next
    // piece.
    auto run = [&](bool at_end) {
        std::size_t at = 0;
        while (at < pending.size()) {
            auto step = lexer.step(pending, at, at_end);
            // A step of no length that reports an event still counts; without an event, the lexer
            // needs more input.
            if (step.length == 0 && step.event == ClientLexer::Event::None) {
                break;
            }
            at += step.length;
            if (step.event == ClientLexer::Event::StatementEnds) {
                statements.sent.push_back(lexer.statement());
            }
        }
        pending.erase(0, at);
    };
    // `piece` must be above zero, or the loop makes no progress.
    for (std::size_t at = 0; at < sql.size(); at += piece) {
        pending.append(sql.substr(at, piece));
        run(false);
    }
    run(true);
    // Text left without a delimiter can still be a statement.
    if (lexer.finish()) {
        statements.sent.push_back(lexer.statement());
    }
    return statements;
}

} // namespace hoardline::test_support
