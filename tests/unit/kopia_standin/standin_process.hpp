#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace hoardline::kopia_standin::testing {

using Env = std::map<std::string, std::string>;

struct ProcessResult {
    int exit_code = -1; // -1 when a signal ended it
    int signal = 0;
    std::string out;
    std::string err;
};

// One run of the stand-in with its own environment: the test's, without any tool, bucket or knob variable,
// plus the given ones.
class StandinProcess {
public:
    StandinProcess(const std::vector<std::string>& args, const Env& env);
    ~StandinProcess();
    StandinProcess(const StandinProcess&) = delete;
    StandinProcess& operator=(const StandinProcess&) = delete;

    // Feeds standard input, closes it, reads both outputs to their end and reaps the process.
    ProcessResult finish(std::string_view input = {});

    // Reads standard error until it holds the marker (or the stream ends); true when found.
    bool wait_for_stderr(std::string_view marker);
    void send(int signal) const;
    // Reaps the process if it ends within the time; false when it is still running.
    bool ended_within(std::chrono::milliseconds time);
    const ProcessResult& result() const { return result_; }

private:
    void reap(int options);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool reaped_ = false;
    ProcessResult result_;
};

ProcessResult run_standin(const std::vector<std::string>& args, const Env& env, std::string_view input = {});

} // namespace hoardline::kopia_standin::testing
