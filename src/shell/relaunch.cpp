/*
 * Rebuilds the argument list without the minimized flag and hands it to execv, which does not
 * return on success, so the code after that call handles only failure.
 */
#include "shell/relaunch.hpp"

#include "platform/autostart.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace hoardline {

std::vector<std::string> relaunch_args(std::span<const std::string> args) {
    std::vector<std::string> out(args.begin(), args.end());
    if (!out.empty()) {
        // The search starts at the second element, so the program name always stays: {"app", flag,
        // "x"} becomes {"app", "x"}.
        out.erase(std::remove(out.begin() + 1, out.end(), std::string(MINIMIZED_ARG)), out.end());
    }
    return out;
}

Status relaunch_program(std::span<const std::string> args) {
    auto program = running_program_path();
    if (!program) {
        return fail(std::move(program.error()).context("Failed to relaunch Hoardline Vault"));
    }
    std::vector<std::string> next = relaunch_args(args);
    if (next.empty()) {
        next.push_back(program->string());
    }
    std::vector<char*> argv;
    argv.reserve(next.size() + 1);
    for (auto& a : next) {
        // The pointers borrow the strings' own buffers, so `next` must stay unchanged until execv.
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    ::execv(program->c_str(), argv.data());
    return fail(Error(std::strerror(errno)).context("Failed to relaunch Hoardline Vault"));
}

} // namespace hoardline
