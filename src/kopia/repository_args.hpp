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

// A reader's connect flags: a content cache of at most 1 MiB. A restore reads each content once, and its
// session's folder goes when the session ends, so Kopia's usual cache would only be a second copy of everything
// restored, written during the restore and deleted after it. Not 0: Kopia 0.23.1 then keeps no cache sizes at
// all, and with a cache folder set it crashes on its first read.
inline constexpr std::array<std::string_view, 2> KOPIA_READER_CACHE_ARGS = {"--content-cache-size-mb=1",
                                                                            "--content-cache-size-limit-mb=1"};

// The global policy of every repository the program writes to; "--compression=zstd" only for a
// repository just created. Pure.
std::vector<std::string> reliability_policy_args(bool created);

} // namespace hoardline
