#pragma once

#include "common/error.hpp"

#include <span>
#include <string>
#include <vector>

namespace hoardline {

// The command line a relaunch runs: the same arguments, but never hidden, since the user asked from the
// window.
std::vector<std::string> relaunch_args(std::span<const std::string> args);

// Replaces this process with a fresh start of the program file; returns only when that fails. The lock and
// socket of the single instance close on exec, so the new process becomes the running instance.
Status relaunch_program(std::span<const std::string> args);

} // namespace hoardline
