#include "support/s3_server/s3_server.hpp"

#include <chrono>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <thread>

namespace hoardline::test_support {
namespace {

constexpr std::string_view PORT_LINE = "using port: ";
constexpr auto START_LIMIT = std::chrono::seconds(30);

// The port the server prints on its log once it listens, or 0 while it has not.
int announced_port(const std::filesystem::path& log) {
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        auto at = line.find(PORT_LINE);
        if (at != std::string::npos) {
            try {
                return std::stoi(line.substr(at + PORT_LINE.size()));
            } catch (const std::exception&) {
                return 0;
            }
        }
    }
    return 0;
}

} // namespace

Result<std::unique_ptr<S3Server>> S3Server::start(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        return std::unexpected(Error::format("S3 server folder {}: {}", folder.string(), ec.message()));
    }
    const auto log = folder / "s3-server.log";
    // Objects in memory: the bolt store faults under Kopia's concurrent reads and writes (its provider check), and
    // the file-tree store answers a delimited listing of a missing prefix as a missing bucket.
    auto process = SpawnedProcess::start(SpawnRequest{
        .program = S3_SERVER_PATH,
        .args = {"-backend", "memory", "-autobucket", "-quiet", "-host", "127.0.0.1:0"},
        .stdout_file = folder / "s3-server.out",
        .stderr_file = log,
    });
    if (!process) {
        return std::unexpected(process.error().context("Failed to start the S3 server"));
    }
    const auto deadline = std::chrono::steady_clock::now() + START_LIMIT;
    while (std::chrono::steady_clock::now() < deadline) {
        if (int port = announced_port(log); port > 0) {
            return std::unique_ptr<S3Server>(new S3Server(std::move(*process), port));
        }
        auto ended = process->wait_for(std::chrono::milliseconds(20));
        if (ended && *ended) {
            return std::unexpected(Error::format("The S3 server ended at start ({}): {}", describe_wait_status(**ended),
                                                 log_excerpt(log)));
        }
    }
    return std::unexpected(Error::format("The S3 server did not announce its port: {}", log_excerpt(log)));
}

std::string S3Server::host_port() const {
    return fmt::format("127.0.0.1:{}", port_);
}

std::string S3Server::endpoint() const {
    return "http://" + host_port();
}

} // namespace hoardline::test_support
