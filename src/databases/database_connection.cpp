/*
 * Turns a saved profile into the argument lists for the dump and client tools, and reads back the
 * database names a client prints as hex. Both builders parse the connection text afresh, check
 * that the tool exists and pass the parsed user, host and port on as arguments; the password
 * travels in its own field of the command, beside the arguments. The dump builder also validates
 * the selection first and may run the tool once to ask for its help. Failures come back as results
 * with a text, and no state is kept between calls.
 */
#include "databases/database_connection.hpp"

#include "common/text.hpp"
#include "databases/database_client_lexer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <curl/curl.h>
#include <filesystem>
#include <fmt/format.h>
#include <iterator>
#include <memory>
#include <system_error>

namespace hoardline {
namespace {

// Counted in bytes and applied to table names; database names have their own limit in characters.
constexpr std::size_t NAME_LIMIT = 128;
constexpr std::array<std::string_view, 4> SYSTEM_DATABASES{"sys", "mysql", "information_schema", "performance_schema"};
constexpr std::string_view SELECTION_INVALID =
    "Choose every database, one or more databases, or tables from exactly one database";

using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// One part of the URL; none when the URL has no such part.
std::optional<std::string> url_part(const Url& url, CURLUPart part, unsigned int flags = 0) {
    // libcurl allocates the part, so it is copied into a string and then released with curl_free.
    char* value = nullptr;
    // A missing part is an error code to libcurl, so it gives none here just as a failed decoding
    // does; callers replace none with an empty text or a default.
    if (curl_url_get(url.get(), part, &value, flags) != CURLUE_OK || value == nullptr) {
        return std::nullopt;
    }
    std::string text(value);
    curl_free(value);
    return text;
}

// White space around other characters is let through; a name made of white space alone is not.
bool name_is_valid(std::string_view name) {
    return !name.empty() && name.size() <= NAME_LIMIT && !trim_unicode(name).empty() && !has_control_character(name);
}

// Counts code points, not bytes: 64 characters of three bytes each, 192 bytes in all, still fit.
constexpr std::size_t DATABASE_NAME_CHARACTERS = 64;

// With the error code overload, a path that is missing or cannot be examined gives false instead
// of an exception.
bool regular_file(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// Whether the dump tool's help lists "--system=name" (MariaDB's users-and-grants export), with exit code 0.
Status check_grants_support(const std::string& dump_tool, const ToolCancelCheck& cancel) {
    // A run that could not be made keeps its own error, apart from the "unsupported" one below,
    // which is for a tool that ran and did not list the option.
    auto help = run_database_tool(dump_tool, {"--help"}, std::nullopt, cancel);
    if (!help) {
        return fail(std::move(help.error()));
    }
    if (help->exit_code != 0 ||
        ascii_lowercase(to_valid_utf8(help->stdout_bytes)).find("--system=name") == std::string::npos) {
        return fail(ErrorKind::DatabaseGrantsUnsupported,
                    "DATABASE_GRANTS_UNSUPPORTED: This dump tool cannot export users and grants. Choose a MariaDB "
                    "tool bundle or turn that option off.");
    }
    return {};
}

} // namespace

Result<DatabaseConnection> parse_connection_url(std::string_view text) {
    const std::string trimmed(trim_unicode(text));
    Url url(curl_url(), curl_url_cleanup);
    if (!url) {
        return fail("Connection string must look like mysql://username@127.0.0.1:3306");
    }
    // libcurl has no support for the mysql scheme and would refuse the URL without this flag; the
    // scheme is checked by hand just below.
    if (CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, trimmed.c_str(), CURLU_NON_SUPPORT_SCHEME);
        code != CURLUE_OK) {
        return fail(
            Error(curl_url_strerror(code)).context("Connection string must look like mysql://username@127.0.0.1:3306"));
    }
    const std::string scheme = ascii_lowercase(url_part(url, CURLUPART_SCHEME).value_or(""));
    if (scheme != "mysql" && scheme != "mariadb") {
        return fail("Connection string must start with mysql:// or mariadb://");
    }
    // Only a password with text in it is refused; "root:@host" passes, since nothing secret is
    // written there.
    if (!url_part(url, CURLUPART_PASSWORD).value_or("").empty()) {
        return fail("Keep the password in the separate password field so it is never stored in the connection string");
    }
    // A lone "?" or "#" counts too; outside the query and fragment neither can appear unescaped.
    if (trimmed.find_first_of("?#") != std::string::npos) {
        return fail("Connection options in the URL are not supported yet; enter host, username and port only");
    }
    // libcurl reports "/" for a URL that has no path, so a lone slash must count as none.
    const std::string path = url_part(url, CURLUPART_PATH).value_or("");
    if (!path.empty() && path != "/") {
        return fail("Choose databases after testing the connection instead of placing one in the URL");
    }
    // Decoded before it is trimmed, so "%20root" becomes "root" and a user of "%20" alone counts
    // as missing.
    const std::string user(trim_unicode(url_part(url, CURLUPART_USER, CURLU_URLDECODE).value_or("")));
    if (user.empty()) {
        return fail("Connection string must include a database username");
    }
    const std::string host = url_part(url, CURLUPART_HOST).value_or("");
    if (trim_unicode(host).empty()) {
        return fail("Connection string must include a database host");
    }
    std::uint16_t port = 3306;
    if (auto written = url_part(url, CURLUPART_PORT)) {
        // Parsing straight into 16 bits makes 65536 an error rather than a wrapped 0, and the end
        // check refuses digits followed by anything else. Without a written port the 3306 above
        // stands.
        auto [end, error] = std::from_chars(written->data(), written->data() + written->size(), port);
        if (error != std::errc() || end != written->data() + written->size()) {
            return fail("Connection string must look like mysql://username@127.0.0.1:3306");
        }
    }
    return DatabaseConnection{user, host, port};
}

// Each option and its value form one argument, so a user name that starts with a dash or holds a
// space stays a value.
std::vector<std::string> mysql_connection_args(const DatabaseConnection& connection) {
    std::string_view host = connection.host;
    // "[::1]" becomes "::1". The size test comes first because front and back may not be called on
    // an empty text.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    // Without the TCP option the tools take the host "localhost" to mean the local socket and pay
    // no heed to the port.
    return {fmt::format("--host={}", host), fmt::format("--port={}", connection.port),
            fmt::format("--user={}", connection.user), "--protocol=tcp"};
}

// The restore command starts from this list; the dump command is built on mysql_connection_args
// and goes without the timeout.
std::vector<std::string> mysql_client_args(const DatabaseConnection& connection) {
    auto args = mysql_connection_args(connection);
    args.emplace_back("--connect-timeout=5");
    return args;
}

bool database_name_is_valid(std::string_view name) {
    // Validity is settled before the loop below decodes the name character by character.
    if (name.empty() || !is_valid_utf8(name) || name.find('\0') != std::string_view::npos) {
        return false;
    }
    const unsigned char last = static_cast<unsigned char>(name.back());
    // The range from tab to carriage return also covers newline, vertical tab and form feed.
    if (last == ' ' || (last >= '\t' && last <= '\r')) {
        return false;
    }
    std::size_t characters = 0;
    std::size_t at = 0;
    while (at < name.size()) {
        // decode_utf8 moves `at` past one character. Code points above 0xFFFF are those that take
        // four bytes in UTF-8. The 64th character still passes and the 65th ends the loop with
        // false.
        if (decode_utf8(name, at) > 0xFFFF || ++characters > DATABASE_NAME_CHARACTERS) {
            return false;
        }
    }
    return true;
}

// Names are checked before the mode. Each mode then accepts just its own combination of lists and
// flag, and an unknown mode falls through to the general message at the end.
Status validate_database_selection(std::string_view mode, const std::vector<std::string>& databases,
                                   const std::vector<std::string>& tables, bool include_new_databases) {
    // Each name reaches the dump tool as one argument of its own, never through a shell or into SQL text.
    if (!std::ranges::all_of(databases, database_name_is_valid) || !std::ranges::all_of(tables, name_is_valid)) {
        return fail("Database and table names contain an invalid value");
    }
    // A fixed list and the flag for new databases may be set together; build_dump_command then
    // takes the server's list and leaves the fixed one aside.
    if (mode == "all" && tables.empty() && (!databases.empty() || include_new_databases)) {
        return {};
    }
    if (mode == "databases" && tables.empty() && !databases.empty()) {
        if (include_new_databases) {
            return fail("Automatically include new databases is available with Every database");
        }
        return {};
    }
    if (mode == "tables" && !include_new_databases && !tables.empty() && databases.size() == 1) {
        return {};
    }
    return fail(std::string(SELECTION_INVALID));
}

// Checks that need no process come first, so the tool is started for its help only when the
// selection, the URL and the file have passed. Options are then gathered before "--" and names
// after it: tables "a" and "b" of database "shop" end the list as "--", "shop", "a", "b".
Result<DatabaseToolCommand> build_dump_command(const DatabaseProfile& profile, std::string_view password,
                                               const std::vector<std::string>& server_databases,
                                               const ToolCancelCheck& cancel) {
    if (Status valid = validate_database_selection(profile.selection_mode, profile.databases, profile.tables,
                                                   profile.include_new_databases);
        !valid) {
        return fail(std::move(valid.error()));
    }
    auto connection = parse_connection_url(profile.connection_url);
    if (!connection) {
        return fail(std::move(connection.error()));
    }
    if (!regular_file(profile.dump_executable)) {
        return failf(ErrorKind::DatabaseToolMissing,
                     "DATABASE_TOOL_NOT_FOUND: The configured dump tool is no longer available at {}",
                     profile.dump_executable);
    }
    if (profile.include_users_and_grants) {
        if (Status supported = check_grants_support(profile.dump_executable, cancel); !supported) {
            return fail(std::move(supported.error()));
        }
    }
    std::vector<std::string> args = mysql_connection_args(*connection);
    // The single transaction gives transactional tables one consistent view without locking them,
    // quick mode writes rows as they arrive instead of holding a table in memory, and hex blobs
    // keep binary columns readable as text.
    args.insert(args.end(), {"--default-character-set=utf8mb4", "--single-transaction", "--quick", "--hex-blob",
                             "--routines", "--events", "--triggers"});
    const bool tables = profile.selection_mode == "tables";
    if (profile.include_users_and_grants) {
        args.emplace_back("--system=users");
    }
    // Applies only beside "--databases", which makes the tool write CREATE DATABASE statements; a
    // dump of tables has none to leave out.
    if (!profile.include_create_statements && !tables) {
        args.emplace_back("--no-create-db");
    }
    // With this option every name after "--" is a database. Without it the first is the database
    // and the rest are its tables.
    if (!tables) {
        args.emplace_back("--databases");
    }
    // Ends the options, so a database or table whose name starts with a dash is still read as a
    // name.
    args.emplace_back("--");
    if (profile.selection_mode == "all") {
        const auto& names = profile.include_new_databases ? server_databases : profile.databases;
        // Can be true only for the server's list, as validation has already refused an empty fixed
        // list here.
        if (names.empty()) {
            return fail("No user databases were found to back up");
        }
        args.insert(args.end(), names.begin(), names.end());
    } else if (profile.selection_mode == "databases") {
        args.insert(args.end(), profile.databases.begin(), profile.databases.end());
    } else if (tables) {
        args.push_back(profile.databases.front());
        args.insert(args.end(), profile.tables.begin(), profile.tables.end());
    } else {
        return fail("Database selection mode is invalid");
    }
    return DatabaseToolCommand{profile.dump_executable, std::move(args), std::string(password)};
}

// The selection is not validated here, which is why the tables mode checks for its database itself
// before calling front.
Result<DatabaseToolCommand> build_restore_command(const DatabaseProfile& profile, std::string_view password) {
    auto connection = parse_connection_url(profile.connection_url);
    if (!connection) {
        return fail(std::move(connection.error()));
    }
    if (!regular_file(profile.client_executable)) {
        return failf(ErrorKind::DatabaseToolMissing,
                     "DATABASE_TOOL_NOT_FOUND: The configured restore tool is no longer available at {}",
                     profile.client_executable);
    }
    std::vector<std::string> args = mysql_client_args(*connection);
    // The restore filter reads the dump with the client's own lexer in the same mode, whose multi-byte rules
    // follow its character set: fixed here rather than taken from the machine's locale (the dump sets utf8mb4
    // itself); comments are kept so that routine bodies reach the server as they were dumped.
    std::ranges::copy(client_reading_options(RESTORE_CLIENT_READING), std::back_inserter(args));
    // A dump made without "--databases" holds no USE statement, so the client has to be told where
    // the tables go. Dumps of the other modes select their databases themselves.
    if (profile.selection_mode == "tables") {
        if (profile.databases.empty()) {
            return fail("The table backup has no destination database");
        }
        args.push_back(fmt::format("--database={}", profile.databases.front()));
    }
    return DatabaseToolCommand{profile.client_executable, std::move(args), std::string(password)};
}

// Takes upper-case digits only, as HEX() prints them. "6D79" gives 6*16+13 = 109 and 7*16+9 = 121,
// the text "my". An empty line gives an empty text, not none.
std::optional<std::string> from_hex_output(std::string_view line) {
    auto digit = [](char c) -> int {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    if (line.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string bytes;
    for (std::size_t i = 0; i < line.size(); i += 2) {
        const int high = digit(line[i]);
        const int low = digit(line[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

// "6D7973716C" decodes to "mysql" and is left out, while a heading such as "HEX(SCHEMA_NAME)"
// fails to decode and is skipped without an error.
std::vector<std::string> user_databases(std::string_view output) {
    std::vector<std::string> names;
    for (std::string_view line : trimmed_lines(output)) {
        auto name = from_hex_output(line);
        if (name && std::ranges::find(SYSTEM_DATABASES, *name) == SYSTEM_DATABASES.end()) {
            names.push_back(std::move(*name));
        }
    }
    return names;
}

} // namespace hoardline
