#pragma once

#include "common/error.hpp"
#include "support/mariadb/spawned_process.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace hoardline::test_support {

// The real Kopia the real-engine tests run, and the S3 server they run it against.
inline constexpr const char* REAL_KOPIA_PATH = HOARDLINE_KOPIA_REAL_PATH;
inline constexpr const char* S3_SERVER_PATH = HOARDLINE_S3_SERVER_PATH;

// An S3-compatible server on loopback for one test: its objects in `folder`, a free port of 127.0.0.1.
class S3Server {
public:
    static Result<std::unique_ptr<S3Server>> start(const std::filesystem::path& folder);
    ~S3Server() = default;
    S3Server(const S3Server&) = delete;
    S3Server& operator=(const S3Server&) = delete;

    int port() const noexcept { return port_; }
    // "127.0.0.1:PORT", as Kopia's --endpoint takes it.
    std::string host_port() const;
    // "http://127.0.0.1:PORT".
    std::string endpoint() const;

private:
    S3Server(SpawnedProcess process, int port) : process_(std::move(process)), port_(port) {}
    SpawnedProcess process_;
    int port_ = 0;
};

} // namespace hoardline::test_support
