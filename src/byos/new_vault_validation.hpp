#pragma once

#include "common/error.hpp"
#include "records/byos_vault.hpp"
#include "records/new_vault.hpp"
#include "records/vault_credentials.hpp"

#include <filesystem>
#include <string>
#include <utility>

namespace hoardline {

// What the connector form gave, checked rule by rule for `owner` ("user:{subject}"): the row to store and the
// key pair to keep, or the one message of the first rule that failed. A drive vault's folder is read (normalised,
// its marker looked for, listed), nothing is written; a bucket vault reads nothing but its arguments.
Result<std::pair<ByosVault, VaultCredentials>> validate_new_vault(NewVault input, std::string owner);

// Removes from a drive vault's folder what a failed first add left of Kopia's (its blob configuration and temporary
// files; the sharding file stays, Kopia reads it), so that Kopia, which creates a repository only where it finds no
// blob, creates it there. Only in a folder without a repository; nothing of anyone else's is touched.
Status remove_kopia_leftovers(const std::filesystem::path& folder);

// The prefix of a bucket vault added with none: "hoardline/" and 24 hex digits of SHA-256 over the owner, the
// endpoint as serialized (with its final "/") and the bucket, each pair apart by a zero byte.
std::string generated_vault_prefix(std::string_view owner, std::string_view serialized_endpoint,
                                   std::string_view bucket);

} // namespace hoardline
