#pragma once

#include "records/repo_session.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline {

// Kopia's own retention keeps every snapshot, always: Kopia applies its policy at every snapshot, per source,
// behind the catalogue's back. Pruning to a count is the program's.
inline constexpr std::uint32_t GLOBAL_KEEP_LATEST = 2147483647;

// "s3", "--bucket=", "--endpoint=", "--prefix=", "--region=" and "--disable-tls" when the endpoint begins
// with "http://". The endpoint argument is `endpoint_host` when present, else the endpoint with every
// "https://" and then every "http://" removed. Pure.
std::vector<std::string> s3_repository_args(const RepoSession& target);

// "repository", `verb` ("connect" or "create"), the storage arguments, "--no-persist-credentials" (the
// password reaches Kopia through the environment on every run, so Kopia must not write it down) and
// "--no-check-for-updates" (else a connect arranges update checks and prints notices).
std::vector<std::string> repository_args(std::string_view verb, const std::vector<std::string>& storage_args);

// The mode of a session that only reads: a restore's, and a customer vault's listing.
inline constexpr std::string_view READER_SESSION_MODE = "restore";

// Whether the session only reads. Every command of a reader session runs without a cache: a restore reads each
// content once, so a cache would only be a second copy of everything restored, each piece written with an fsync and
// deleted again, and its folder would go when the session ends anyway. Pure.
bool is_reader_session(const RepoSession& target);

// A reader session's connect flags: a content cache of size 0, which Kopia 0.23.1 takes as no cache at all (the
// connection file names no cache folder, metadata and listings are read from the storage and its index stays in
// memory). That holds only while KOPIA_CACHE_DIRECTORY is not set on the session's commands: Kopia reads it on every
// open and then makes caches with nothing to keep them in, and crashes on its first read.
inline constexpr std::array<std::string_view, 1> KOPIA_READER_CACHE_ARGS = {"--content-cache-size-mb=0"};

// The global policy of every repository the program writes to; "--compression=zstd" only for a
// repository just created. Pure.
std::vector<std::string> reliability_policy_args(bool created);

} // namespace hoardline
