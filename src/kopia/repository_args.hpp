#pragma once

#include "records/repo_session.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline {

// Kopia's own retention keeps every snapshot; pruning to a profile's count is the program's.
inline constexpr std::uint32_t GLOBAL_KEEP_LATEST = 2147483647;

// "s3", "--bucket=", "--endpoint=", "--prefix=", "--region=" and "--disable-tls" when the endpoint begins
// with "http://". The endpoint argument is `endpoint_host` when present, else the endpoint with every
// "https://" and then every "http://" removed. Pure.
std::vector<std::string> s3_repository_args(const RepoSession& target);

// "repository", `verb` ("connect" or "create"), the storage arguments, "--no-persist-credentials": the
// password and keys reach Kopia through the environment on every run, so Kopia must not write them down.
std::vector<std::string> repository_args(std::string_view verb, const std::vector<std::string>& storage_args);

// The global policy of every repository the program writes to; "--compression=zstd" only for a
// repository just created. Pure.
std::vector<std::string> reliability_policy_args(bool created);

// The global keep-latest count with the time-based keeps at 0 (nine arguments). Pure.
std::vector<std::string> retention_policy_args(std::uint32_t keep);

} // namespace hoardline
