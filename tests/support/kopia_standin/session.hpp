#pragma once

#include "support/kopia_standin/args.hpp"
#include "support/kopia_standin/config.hpp"
#include "support/kopia_standin/output.hpp"
#include "support/kopia_standin/repository.hpp"

#include <string>

namespace hoardline::kopia_standin {

// What every command gets: its command line, standard output and the knobs that shape the run.
struct Context {
    const Command& command;
    Output& out;
    Throttle& throttle;
    RunStats& stats;
};

// A repository reached through the connection file, with the keys stored in it and this run's password, locked.
struct Connected {
    RepositoryConfig config;
    Repository repository;
};

// Failures read as the tool's, "open repository: …": not connected, storage refused, wrong password.
Outcome<Connected> open_connected(const Context& context, bool exclusive);

// KOPIA_PASSWORD; without it there is no terminal to ask.
Outcome<std::string> repository_password();

// Makes the cache folder, as the tool makes its own when it opens a repository.
void prepare_cache(const std::string& cache_directory);

void print_error(std::string_view text);

} // namespace hoardline::kopia_standin
