#pragma once

#include "support/kopia_standin/output.hpp"
#include "support/kopia_standin/repository.hpp"

#include <filesystem>

namespace hoardline::kopia_standin {

// The archive kinds of restore (a target ending in .zip, .tar, .tgz or .tar.gz, or an explicit --mode): one
// file at the target holding the whole tree, as a zip ("zip", "zip-nocompress"), a tar or a gzip'd tar ("tgz").
// The stand-in never compresses: its zip entries are stored and its gzip blocks are stored blocks.
Outcome<void> write_archive(const Repository& repository, const Json& root, const std::filesystem::path& target,
                            std::string_view kind, Throttle& throttle);

} // namespace hoardline::kopia_standin
