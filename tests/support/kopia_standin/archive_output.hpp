#pragma once

#include "support/kopia_standin/output.hpp"
#include "support/kopia_standin/repository.hpp"

#include <filesystem>

namespace hoardline::kopia_standin {

// The archive kinds of restore (a target ending in .zip, .tar, .tgz or .tar.gz, or an explicit --mode): one
// file at the target holding the whole tree. The stand-in writes every kind as a plain tar stream; what matters
// to a caller is that a file appears where a folder was expected.
Outcome<void> write_archive(const Repository& repository, const Json& root, const std::filesystem::path& target,
                            Throttle& throttle);

} // namespace hoardline::kopia_standin
