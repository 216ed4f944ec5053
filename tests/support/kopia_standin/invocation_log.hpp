#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hoardline::kopia_standin {

// Appends one JSON line when a run starts and one when it ends to the file named by HOARDLINE_STANDIN_LOG.
// Variables are recorded by name only; their values never reach the log.
class InvocationLog {
public:
    InvocationLog(const char* path, std::vector<std::string> args);

    void start() const;
    void end(int exit_code, std::uint64_t stdin_bytes, std::uint64_t throttled_ms) const;
    // A run that stops to wait after doing part of its work says so, for tests that strike then.
    void hang() const;

private:
    void append(const std::string& line) const;

    std::string path_;
    std::vector<std::string> args_;
};

} // namespace hoardline::kopia_standin
