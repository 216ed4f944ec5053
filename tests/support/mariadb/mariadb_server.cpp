/*
 * Runs a private MariaDB server as a child process inside a temporary folder that holds its data,
 * socket and logs. start() checks the options, then goes through install, launch and
 * create_user_and_schema in that order, each step needing what the one before it left. Queries
 * each run the command line client once, with its output sent to numbered files in the same
 * folder. stop() ends the server before it removes the folder, and the destructor calls it too, so
 * a start that fails halfway is cleaned up the same way. Errors from the steps and from the client
 * have the password taken out before they are returned.
 */
#include "support/mariadb/mariadb_server.hpp"

#include "common/uuid.hpp"
#include "support/mariadb/sample_schema.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace hoardline::test_support {

namespace {

using namespace std::chrono_literals;

constexpr auto INSTALL_TIMEOUT = 120s;
constexpr auto READY_TIMEOUT = 60s;
constexpr auto STOP_TIMEOUT = 60s;
constexpr auto CLIENT_TIMEOUT = 60s;
// Bounds the retries for a port lost to another process; a server that starts but never answers is
// not retried.
constexpr int LAUNCH_ATTEMPTS = 3;

// create_user_and_schema puts these names between quotes and backticks without escaping them, so
// this character set is what keeps the SQL well formed. Widening it means adding escapes there.
bool is_identifier(std::string_view text) {
    if (text.empty() || text.size() > 32) {
        return false;
    }
    for (char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

Result<std::string> random_password() {
    static constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    unsigned char bytes[24];
    if (auto s = os_random_bytes(bytes, sizeof bytes); !s) {
        return fail(s.error());
    }
    std::string out;
    for (unsigned char b : bytes) {
        // The alphabet has 64 characters, so the low six bits of a byte pick each one equally
        // often: 200 & 63 is 8, which gives 'I'. The 24 bytes make 24 characters, or 144 random
        // bits.
        out += ALPHABET[b & 63];
    }
    return out;
}

// Escapes for a text inside '…' in MariaDB's default SQL mode.
std::string sql_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '\'') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

std::string sql_string(std::string_view text) {
    return "'" + sql_escape(text) + "'";
}

// A value inside "…" in an option file.
std::string option_value(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// The value is quoted because a bare # would begin a comment in an option file and cut the
// password short.
std::string client_option_file(std::string_view password) {
    return fmt::format("[client]\npassword={}\n", option_value(password));
}

// Goes by the effective user, which owns the files made here, and falls back to "root" when that
// id has no passwd entry.
std::string current_user_name() {
    const passwd* pw = getpwuid(geteuid());
    return pw != nullptr ? pw->pw_name : "root";
}

// Binding to port 0 makes the kernel pick an unused port, which getsockname then reads back. The
// port is free again once the socket closes, so the result is a hint and not a reservation;
// launch() copes with losing it.
Result<int> free_loopback_port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return failf("Failed to open a socket: {}", std::strerror(errno));
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    // close() may change errno, so the reason for a failure is saved first.
    int saved = errno;
    close(fd);
    if (!ok) {
        return failf("Failed to find a free port: {}", std::strerror(saved));
    }
    return static_cast<int>(ntohs(addr.sin_port));
}

bool socket_accepts(const std::filesystem::path& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr starts zeroed and the last byte is never written, so the path always ends in a NUL.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

Result<std::filesystem::path> make_private_folder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = fmt::format("{}/hoardline-mariadb-XXXXXX", base != nullptr && *base != '\0' ? base : "/tmp");
    // mkdtemp writes the chosen name over the X characters in place, so it needs a writable,
    // NUL-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp makes it 0700: the socket and the query files stay private.
    if (mkdtemp(buffer.data()) == nullptr) {
        return failf("Failed to create a temporary folder: {}", std::strerror(errno));
    }
    return std::filesystem::path(buffer.data());
}

Result<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return failf("Failed to read {}", path.string());
    }
    std::ostringstream out;
    // For an empty file this inserts nothing and sets a failure flag on out, but str() still gives
    // an empty text, so a query without rows reads as success.
    out << in.rdbuf();
    return out.str();
}

} // namespace

Result<std::unique_ptr<MariadbServer>> MariadbServer::start(MariadbOptions options) {
    if (!is_identifier(options.user) || !is_identifier(options.database)) {
        return fail("MariaDB user and database names must be 1 to 32 letters, digits or underscores");
    }
    // The explicit length of 3 keeps the NUL in the set; built from the plain literal, the view
    // would end before it. A line break would end the password's line in the option file.
    if (options.password.find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos) {
        return fail("A MariaDB password must not hold line breaks or NUL characters");
    }
    if (options.password.empty()) {
        auto made = random_password();
        if (!made) {
            return fail(made.error());
        }
        options.password = std::move(*made);
    }
    auto folder = make_private_folder();
    if (!folder) {
        return fail(folder.error());
    }
    // Owned from here on, so that every failure below stops what started and removes the folder.
    std::unique_ptr<MariadbServer> server(new MariadbServer(std::move(options), std::move(*folder)));
    // The order matters: install makes the data folder that launch serves, and the accounts need a
    // server that answers. On a failure the error is copied out before server goes out of scope
    // and cleans up.
    for (auto step : {&MariadbServer::install, &MariadbServer::launch, &MariadbServer::create_user_and_schema}) {
        if (auto s = (server.get()->*step)(); !s) {
            return fail(server->redacted(s.error()).context("Failed to start a test MariaDB server"));
        }
    }
    return server;
}

// socket_ is built from the member folder_, since the parameter has been moved from by then. This
// relies on folder_ being declared before socket_.
MariadbServer::MariadbServer(MariadbOptions options, std::filesystem::path folder)
    : options_(std::move(options)), folder_(std::move(folder)), socket_(folder_ / "mysqld.sock") {}

// A destructor cannot return a failure, so it is printed. After an explicit stop() this call does
// nothing.
MariadbServer::~MariadbServer() {
    if (auto s = stop(); !s) {
        fmt::print(stderr, "mariadb: {}\n", s.error().full_text());
    }
}

std::optional<pid_t> MariadbServer::pid() const {
    if (server_ && server_->running()) {
        return server_->pid();
    }
    return std::nullopt;
}

Status MariadbServer::install() {
    // The paths are macros set at configure time, and an empty one means that the program was not
    // found.
    if (std::string_view(HOARDLINE_MARIADB_INSTALL_DB).empty() || std::string_view(HOARDLINE_MARIADBD).empty() ||
        std::string_view(HOARDLINE_MARIADB_CLIENT).empty()) {
        return fail("The MariaDB server and client programs were not found at configure time; run scripts/setup");
    }
    // A temporary folder of its own: servers sharing /tmp trip over each other's temporary tables.
    const auto tmp = folder_ / "tmp";
    std::error_code ec;
    if (!std::filesystem::create_directory(tmp, ec)) {
        return failf("Failed to create {}: {}", tmp.string(), ec.message());
    }
    // --no-defaults keeps the machine's own option files out and has to be the first argument. The
    // "normal" root method leaves root@localhost without a password, which is how
    // create_user_and_schema logs in.
    SpawnRequest setup{.program = HOARDLINE_MARIADB_INSTALL_DB,
                       .args = {"--no-defaults", "--datadir=" + (folder_ / "data").string(), "--tmpdir=" + tmp.string(),
                                "--user=" + current_user_name(), "--auth-root-authentication-method=normal",
                                "--skip-test-db"},
                       .stdout_file = folder_ / "install.log",
                       .stderr_file = folder_ / "install.log"};
    return run_to_end(setup, INSTALL_TIMEOUT, "mariadb-install-db");
}

// Tries up to LAUNCH_ATTEMPTS ports on the same data folder. Only a server that ends early leads
// to another try; failing to get a port, to spawn or to answer in time returns at once.
Status MariadbServer::launch() {
    Error last("no attempt made");
    for (int attempt = 0; attempt < LAUNCH_ATTEMPTS; ++attempt) {
        auto port = free_loopback_port();
        if (!port) {
            return fail(port.error());
        }
        port_ = *port;
        SpawnRequest setup{.program = HOARDLINE_MARIADBD,
                           .args = {"--no-defaults", "--datadir=" + (folder_ / "data").string(),
                                    "--tmpdir=" + (folder_ / "tmp").string(), "--socket=" + socket_.string(),
                                    fmt::format("--port={}", port_), "--bind-address=127.0.0.1", "--skip-name-resolve",
                                    "--user=" + current_user_name(), "--pid-file=" + (folder_ / "mysqld.pid").string(),
                                    "--log-error=" + (folder_ / "error.log").string(), "--character-set-server=utf8mb4",
                                    "--collation-server=utf8mb4_unicode_ci",
                                    // A throwaway server need not reach the disk at every commit: a large import
                                    // then takes half the time.
                                    "--innodb-flush-log-at-trx-commit=2"},
                           .stdout_file = folder_ / "mariadbd.out",
                           .stderr_file = folder_ / "mariadbd.out"};
        auto child = SpawnedProcess::start(setup);
        if (!child) {
            return fail(child.error());
        }
        server_.emplace(std::move(*child));
        // The private socket is opened after the TCP port is bound, so it answering means both do.
        const auto deadline = std::chrono::steady_clock::now() + READY_TIMEOUT;
        while (std::chrono::steady_clock::now() < deadline) {
            if (socket_accepts(socket_)) {
                return {};
            }
            // Doubles as the pause between probes: it waits up to 50 ms, but returns sooner if the
            // server dies, so a lost port is noticed without using up READY_TIMEOUT.
            auto ended = server_->wait_for(50ms);
            if (!ended) {
                return fail(ended.error());
            }
            if (*ended) {
                break;
            }
        }
        // Still running after the loop means that the deadline passed. reset() kills the server
        // before its log is quoted.
        if (server_->running()) {
            server_.reset();
            return failf("mariadbd did not accept connections within {} s: {}", READY_TIMEOUT.count(),
                         log_excerpt(folder_ / "error.log"));
        }
        // Most likely someone took the port between our probe and the server's bind: try another.
        last = Error::format("mariadbd ended before accepting connections: {}", log_excerpt(folder_ / "error.log"));
        // Empties the slot before the next attempt, and after the last one leaves pid() with
        // nothing to report.
        server_.reset();
    }
    return fail(std::move(last));
}

// Works in two logins: root over the private socket makes the database and the accounts, then the
// new user makes the sample tables over TCP. The second login also shows that the account works
// before start() returns.
Status MariadbServer::create_user_and_schema() {
    const std::string& db = options_.database;
    std::string password = sql_string(options_.password);
    // The installer's root account for the machine's name is one a server that resolves no names cannot
    // show, which stops a dump of users and grants.
    std::string admin_sql = "DELETE FROM mysql.global_priv WHERE User = 'root' AND Host NOT IN "
                            "('localhost', '127.0.0.1', '::1');\nFLUSH PRIVILEGES;\n";
    admin_sql += fmt::format("CREATE DATABASE `{}` CHARACTER SET utf8mb4;\n", db);
    for (const char* host : {"127.0.0.1", "localhost"}) {
        // The password comes from sql_string with its quotes and escapes already in place, so {2}
        // stands bare while the names are quoted here.
        admin_sql += fmt::format("CREATE USER '{0}'@'{1}' IDENTIFIED BY {2};\n"
                                 "GRANT ALL PRIVILEGES ON `{3}`.* TO '{0}'@'{1}';\n",
                                 options_.user, host, password, db);
        // Comes on top of the grant for the one database; WITH GRANT OPTION lets the user pass its
        // rights on to other accounts.
        if (options_.administrator) {
            admin_sql +=
                fmt::format("GRANT ALL PRIVILEGES ON *.* TO '{}'@'{}' WITH GRANT OPTION;\n", options_.user, host);
        }
    }
    int run = runs_.fetch_add(1);
    // The SQL holds the password, so it goes in through stdin and not as an argument, where a
    // process listing would show it. These two output files stay until the folder is removed.
    SpawnRequest admin{.program = HOARDLINE_MARIADB_CLIENT,
                       .args = {"--no-defaults", "--socket=" + socket_.string(), "--user=root",
                                "--default-character-set=utf8mb4", "--batch"},
                       .stdin_text = std::move(admin_sql),
                       .stdout_file = folder_ / fmt::format("client-{}.out", run),
                       .stderr_file = folder_ / fmt::format("client-{}.err", run)};
    if (auto s = run_to_end(admin, CLIENT_TIMEOUT, "Creating the MariaDB test user"); !s) {
        return s;
    }
    auto schema = run_client(options_.password, SAMPLE_SCHEMA_SQL);
    if (!schema) {
        return fail(schema.error().context("Creating the sample schema failed"));
    }
    return {};
}

// Gives the client's whole output, so several statements return their rows one after another. A
// client that exits with anything but 0 makes this a failure.
Result<std::string> MariadbServer::query(std::string_view sql) const {
    return run_client(options_.password, sql);
}

Result<std::string> MariadbServer::query_with_password(std::string_view password, std::string_view sql) const {
    return run_client(password, sql);
}

// Starts one client process for each call, so session state such as variables or an open
// transaction does not carry over to the next query.
Result<std::string> MariadbServer::run_client(std::string_view password, std::string_view sql) const {
    if (!pid()) {
        return fail("The test MariaDB server is not running");
    }
    // The counter is atomic and shared with the setup step, so calls that overlap still write to
    // different files. fetch_add gives the old value, which makes the first run number 0.
    int run = runs_.fetch_add(1);
    const auto out = folder_ / fmt::format("client-{}.out", run);
    const auto err = folder_ / fmt::format("client-{}.err", run);
    // The option file must come first; it travels on descriptor 3, never on the command line.
    SpawnRequest setup{.program = HOARDLINE_MARIADB_CLIENT,
                       .args = {"--defaults-file=/dev/fd/3", "--protocol=TCP", "--host=" + host_,
                                fmt::format("--port={}", port_), "--user=" + options_.user,
                                "--default-character-set=utf8mb4", "--batch", "--skip-column-names", options_.database},
                       .stdin_text = std::string(sql),
                       .fd3_text = client_option_file(password),
                       .stdout_file = out,
                       .stderr_file = err};
    Status ran = run_to_end(setup, CLIENT_TIMEOUT, "The MariaDB client");
    // The output has to be read before the files are removed below. On failure the excerpt of
    // stderr is already inside the error, so both files can go in either case.
    Result<std::string> output = ran ? read_file(out) : Result<std::string>(fail(ran.error()));
    std::error_code ignored;
    std::filesystem::remove(out, ignored);
    std::filesystem::remove(err, ignored);
    if (!output) {
        return fail(redacted(output.error()));
    }
    return output;
}

// Asks with SIGTERM first, so that the server can shut down in order, and kills only what is left
// after STOP_TIMEOUT.
Status MariadbServer::stop() {
    if (stopped_) {
        return {};
    }
    // Set before any work, so a stop that failed is not tried again: the later call from the
    // destructor returns success and the failure is reported once.
    stopped_ = true;
    Status outcome;
    if (server_ && server_->running()) {
        if (auto s = server_->signal_group(SIGTERM); !s) {
            outcome = fail(s.error());
        }
        auto ended = server_->wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(STOP_TIMEOUT));
        if (!ended || !*ended) {
            outcome = failf("mariadbd did not stop within {} s and was killed", STOP_TIMEOUT.count());
        }
    }
    // Kills and reaps the group if it is still there.
    server_.reset();
    // The folder goes last, because a live server would still be writing its data and logs in it.
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    // A failure to remove the folder is reported only when stopping went well, so it does not hide
    // the earlier error.
    if (ec && outcome) {
        outcome = failf("Failed to remove {}: {}", folder_.string(), ec.message());
    }
    return outcome;
}

Error MariadbServer::redacted(const Error& error) const {
    auto scrub = [&](std::string text) {
        // The account SQL carries the escaped form, so both are looked for: the password it's
        // appears there as it\'s.
        for (const std::string& secret : {options_.password, sql_escape(options_.password)}) {
            for (std::size_t at = 0; !secret.empty() && (at = text.find(secret, at)) != std::string::npos;) {
                text.replace(at, secret.size(), "[password]");
            }
        }
        return text;
    };
    std::vector<std::string> chain = error.chain();
    // The last entry of the chain becomes the base error and the earlier ones are wrapped around
    // it from back to front, which keeps the nesting while each text is scrubbed.
    Error out(scrub(chain.back()));
    for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) {
        out = std::move(out).context(scrub(*it));
    }
    return out;
}

} // namespace hoardline::test_support
