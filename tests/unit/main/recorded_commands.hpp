#pragma once

#include "commands/command_description.hpp"
#include "common/error.hpp"

#include <vector>

namespace hoardline::command_test {

// tests/data/command_table.json: all 62 commands in the front end's order, each with its arguments in
// reading order, whether it receives the application handle and how it runs. The golden replays serve
// every command by it, and the table test holds each typed declaration to it.
Result<std::vector<CommandDescription>> recorded_commands();

} // namespace hoardline::command_test
