/*
 * Asks a database server questions, and checks the tools used for that, by running command-line
 * programs and reading their exit codes and output. The role and account queries go through
 * run_statement with a client command that is ready to use, while the connection test and the
 * table list build their arguments from a connection URL. The two combined checks at the end try
 * the dump tool first and contact the server only if it passes. Output is split into lines that
 * are views into a buffer, so that buffer has to outlive them.
 */
#include "databases/database_checks.hpp"

#include "common/error_phrases.hpp"
#include "common/text.hpp"
#include "databases/database_connection.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace hoardline {
namespace {

// Sorting comes first because unique only drops equal neighbours: "b", "a", "b" becomes "a", "b",
// "b" and then "a", "b".
std::vector<std::string> sorted_unique(std::vector<std::string> names) {
    std::ranges::sort(names);
    auto [first, last] = std::ranges::unique(names);
    names.erase(first, last);
    return names;
}

// The kind is worked out from the tool's own message, and the code in front of the text follows
// it. Kinds other than the two tested here keep the general code, but the error still carries the
// kind that was found.
Error connection_failure(const ToolOutcome& outcome) {
    const std::string message = tool_output_message(outcome, "The database did not accept the connection");
    const ErrorKind kind = database_tool_error_kind_of_text(message);
    std::string_view code = "DATABASE_CONNECTION_FAILED";
    if (kind == ErrorKind::DatabaseAuthenticationFailed) {
        code = "DATABASE_AUTHENTICATION_FAILED";
    } else if (kind == ErrorKind::DatabaseUnreachable) {
        code = "DATABASE_UNREACHABLE";
    }
    return Error(kind, fmt::format("{}: {}", code, message));
}

// One statement run by `client` in a short run; the lines it printed, or the server's refusal.
Result<std::vector<std::string>> run_statement(const DatabaseToolCommand& client, std::string statement,
                                               const ToolCancelCheck& cancel) {
    // Works on a copy, so the same client command can be used for further statements.
    DatabaseToolCommand probe = client;
    // Batch mode without column names prints bare rows, so a count arrives as the single line "1"
    // with no header to skip.
    probe.args.insert(probe.args.end(), {"--batch", "--skip-column-names", "--execute=" + std::move(statement)});
    auto run = run_database_helper(probe, HelperLimits{}, cancel);
    if (!run) {
        return fail(std::move(run.error()));
    }
    if (run->exit_code != 0) {
        return fail(connection_failure(*run));
    }
    std::vector<std::string> lines;
    // The lines are copied because the output they point into is gone when this function returns.
    for (std::string_view line : trimmed_lines(run->stdout_bytes)) {
        lines.emplace_back(line);
    }
    return lines;
}

} // namespace

// HEX keeps unusual characters in a name from breaking the line: root@localhost arrives as
// 726F6F74406C6F63616C686F7374.
Result<DatabaseAccount> signed_in_account(const DatabaseToolCommand& client, const ToolCancelCheck& cancel) {
    auto lines = run_statement(client, "SELECT HEX(CURRENT_USER())", cancel);
    if (!lines) {
        return fail(std::move(lines.error()));
    }
    // Anything but exactly one line counts as no account, and together with text that cannot be
    // decoded or has no "@" it ends in the one error below.
    auto account = lines->size() == 1 ? from_hex_output(lines->front()) : std::nullopt;
    // A host never holds "@"; a user name may.
    const std::size_t at = account ? account->rfind('@') : std::string::npos;
    if (at == std::string::npos) {
        return fail("The database server did not name the account the restore signs in as");
    }
    // Cutting at the last "@" turns "a@b@%" into the user "a@b" and the host "%".
    return DatabaseAccount{account->substr(0, at), account->substr(at + 1)};
}

// A role is a row in mysql.user with an empty host and is_role set to 'Y', so an ordinary user of
// the same name is not counted.
Result<bool> dump_helper_role_exists(const DatabaseToolCommand& client, const ToolCancelCheck& cancel) {
    auto lines =
        run_statement(client,
                      fmt::format("SELECT COUNT(*) FROM mysql.user WHERE User = '{}' AND Host = '' AND is_role = 'Y'",
                                  DUMP_HELPER_ROLE),
                      cancel);
    if (!lines) {
        return fail(std::move(lines.error()));
    }
    // An unexpected answer is an error and not a "no", since a caller could otherwise act on a
    // role it wrongly believes to be absent.
    if (lines->size() != 1 || (lines->front() != "0" && lines->front() != "1")) {
        return fail("The database server did not say whether it has the dump's helper role");
    }
    return lines->front() == "1";
}

Status drop_dump_helper_role(const DatabaseToolCommand& client, const ToolCancelCheck& cancel) {
    // IF EXISTS makes the call succeed when the role is already gone, so it can be repeated.
    auto lines = run_statement(client, fmt::format("DROP ROLE IF EXISTS {}", DUMP_HELPER_ROLE), cancel);
    if (!lines) {
        return fail(std::move(lines.error()));
    }
    return {};
}

Result<DatabaseConnectionTest> test_database_connection(std::string_view connection_url,
                                                        const std::optional<std::string>& password,
                                                        const std::string& client_tool, const ToolCancelCheck& cancel) {
    auto connection = parse_connection_url(connection_url);
    if (!connection) {
        return fail(std::move(connection.error()));
    }
    std::vector<std::string> args = mysql_client_args(*connection);
    // Both statements share one run and one sign-in: the version comes out first, then each
    // database name in hexadecimal on a line of its own.
    args.insert(args.end(), {"--batch", "--skip-column-names", "--raw",
                             "--execute=SELECT VERSION(); SELECT HEX(SCHEMA_NAME) FROM information_schema.SCHEMATA;"});
    auto run = run_database_tool(client_tool, args, password, cancel);
    if (!run) {
        return fail(std::move(run.error()));
    }
    if (run->exit_code != 0) {
        return fail(connection_failure(*run));
    }
    // Kept in a named variable because the lines and the offset below point into it.
    const std::string output = to_valid_utf8(run->stdout_bytes);
    const auto lines = trimmed_lines(output);
    if (lines.empty()) {
        return fail("Database connection succeeded but returned no server version");
    }
    // The lines are views into the output: the databases are what follows the version line.
    const std::string version(lines.front());
    // The offset is taken from the line's position and not just its length, so it also holds if
    // something blank comes before the version. With the output "V1\n74657374\n" it is 2, and the
    // rest holds the one name "74657374", which is "test".
    const auto after_version = static_cast<std::size_t>(lines.front().data() + lines.front().size() - output.data());
    std::vector<std::string> names = user_databases(std::string_view(output).substr(after_version));
    return DatabaseConnectionTest{version, sorted_unique(std::move(names)), connection->host, connection->port};
}

// Needs neither a server nor a password: the tool passes if it can be started and ends with 0.
Status verify_dump_tool(const std::string& dump_tool) {
    auto run = run_database_tool(dump_tool, {"--version"}, std::nullopt, never_cancel());
    if (!run) {
        return fail(std::move(run.error()));
    }
    if (run->exit_code != 0) {
        return failf("DATABASE_TOOL_INVALID: {}",
                     tool_output_message(*run, "The selected dump executable could not be verified"));
    }
    return {};
}

// Looks for the option in the tool's help text. The help is lower-cased, so the text searched for
// must be lower case too. A tool that cannot be started counts as not supporting it, and the exit
// code plays no part.
bool tool_supports_system_option(const std::string& tool) {
    auto run = run_database_tool(tool, {"--help"}, std::nullopt, never_cancel());
    return run && ascii_lowercase(to_valid_utf8(run->stdout_bytes)).find("--system=name") != std::string::npos;
}

Result<std::vector<std::string>> list_tables_task(std::string_view connection_url, const std::string& password,
                                                  const std::string& client_tool, const std::string& database) {
    auto connection = parse_connection_url(connection_url);
    if (!connection) {
        return fail(std::move(connection.error()));
    }
    std::vector<std::string> args = mysql_client_args(*connection);
    // The server sends two columns, name and type, separated by a tab; the condition limits them
    // to base tables and views.
    args.insert(args.end(), {fmt::format("--database={}", database), "--batch", "--skip-column-names", "--raw",
                             "--execute=SHOW FULL TABLES WHERE Table_type IN ('BASE TABLE','VIEW');"});
    auto run = run_database_tool(client_tool, args, password, never_cancel());
    if (!run) {
        return fail(std::move(run.error()));
    }
    if (run->exit_code != 0) {
        return failf("DATABASE_TABLE_LIST_FAILED: {}", tool_output_message(*run, "Could not list tables"));
    }
    const std::string output = to_valid_utf8(run->stdout_bytes);
    std::vector<std::string> names;
    for (std::string_view line : trimmed_lines(output)) {
        // "orders\tBASE TABLE" gives "orders". In a line without a tab find returns npos, and
        // substr then takes the whole line.
        std::string_view name = trim_unicode(line.substr(0, line.find('\t')));
        if (!name.empty()) {
            names.emplace_back(name);
        }
    }
    return sorted_unique(std::move(names));
}

Result<DatabaseConnectionTest> profile_connection_check_task(const std::string& dump_tool,
                                                             std::string_view connection_url,
                                                             const std::string& password,
                                                             const std::string& client_tool,
                                                             bool include_users_and_grants) {
    // The local checks go first, so an unusable dump tool is reported as such and no connection is
    // tried.
    if (Status verified = verify_dump_tool(dump_tool); !verified) {
        return fail(std::move(verified.error()));
    }
    // The help is read only when users and grants are wanted; a profile without them works with a
    // tool that lacks the option.
    if (include_users_and_grants && !tool_supports_system_option(dump_tool)) {
        return fail(ErrorKind::DatabaseGrantsUnsupported,
                    "DATABASE_GRANTS_UNSUPPORTED: This dump tool cannot export users and grants");
    }
    return test_database_connection(connection_url, password, client_tool, never_cancel());
}

Result<DatabaseConnectionTest> connection_test_task(const std::string& dump_tool, std::string_view connection_url,
                                                    const std::string& password, const std::string& client_tool) {
    // The same sequence as for a stored profile, but without the question about users and grants.
    if (Status verified = verify_dump_tool(dump_tool); !verified) {
        return fail(std::move(verified.error()));
    }
    return test_database_connection(connection_url, password, client_tool, never_cancel());
}

} // namespace hoardline
