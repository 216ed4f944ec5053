#pragma once

#include "fake_service/fake_records.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace hoardline::fake {

// Creates the bucket folder (0700) under the stand-in root and rewrites its access-keys file (0600) with
// exactly the given key pairs, replacing the file in one rename so that a reader never sees half of it.
std::expected<void, std::string> provision_bucket(const std::filesystem::path& root, const std::string& endpoint_host,
                                                  const std::string& bucket,
                                                  const std::vector<const IssuedRepoSession*>& accepted);

} // namespace hoardline::fake
