#pragma once

#include "common/error.hpp"
#include "support/mariadb/spawned_process.hpp"

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace hoardline::test_support {

struct MariadbOptions {
    std::string user = "hoardline";
    // Empty: a random one is made. Never written to a log or a command line.
    std::string password;
    std::string database = "hoardline_sample";
    // The user may also manage accounts and every database, as a restore of users and grants needs.
    bool administrator = false;
};

// A throwaway MariaDB server for one test run: its own data folder, 127.0.0.1 on a free port, a
// private socket, a user with a password owning a small sample schema (tables `customers` and
// `orders`, view `customer_totals`). Stopped and its folder removed on destruction.
class MariadbServer {
public:
    static Result<std::unique_ptr<MariadbServer>> start(MariadbOptions options = {});
    ~MariadbServer();
    MariadbServer(const MariadbServer&) = delete;
    MariadbServer& operator=(const MariadbServer&) = delete;

    // Stops the server and removes its folder; later calls do nothing.
    Status stop();

    const std::string& host() const noexcept { return host_; }
    int port() const noexcept { return port_; }
    const std::filesystem::path& socket_path() const noexcept { return socket_; }
    const std::filesystem::path& folder() const noexcept { return folder_; }
    const std::string& user() const noexcept { return options_.user; }
    const std::string& password() const noexcept { return options_.password; }
    const std::string& database() const noexcept { return options_.database; }
    // The server's process id while it runs.
    std::optional<pid_t> pid() const;

    // Runs `sql` as the user over TCP in the sample database; the client's tab-separated rows,
    // without column names.
    Result<std::string> query(std::string_view sql) const;
    // The same with another password, to see the server check it.
    Result<std::string> query_with_password(std::string_view password, std::string_view sql) const;

private:
    MariadbServer(MariadbOptions options, std::filesystem::path folder);
    Status install();
    Status launch();
    Status create_user_and_schema();
    Result<std::string> run_client(std::string_view password, std::string_view sql) const;
    // Removes every form of the password from a text about to go into an error.
    Error redacted(const Error& error) const;

    MariadbOptions options_;
    std::filesystem::path folder_;
    std::filesystem::path socket_;
    std::string host_ = "127.0.0.1";
    int port_ = 0;
    std::optional<SpawnedProcess> server_;
    bool stopped_ = false;
    mutable std::atomic<int> runs_{0};
};

} // namespace hoardline::test_support
