#pragma once

#include "support/kopia_standin/args.hpp"
#include "support/kopia_standin/outcome.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace hoardline::kopia_standin {

// Where a repository lives: a folder ("filesystem") or a bucket location ("s3"), mapped to a folder under
// $HOARDLINE_STANDIN_S3_ROOT as <endpoint>/<bucket>/<prefix>.
struct StorageSpec {
    StorageKind kind = StorageKind::Filesystem;
    std::string path;
    std::string bucket;
    std::string endpoint;
    std::string prefix;
    std::string region;
    bool disable_tls = false;
};

enum class StorageUse { Open, Create };

StorageSpec storage_from_command(const Command& command);
nlohmann::ordered_json storage_to_json(const StorageSpec& where);
Outcome<StorageSpec> storage_from_json(const nlohmann::ordered_json& value);
std::string describe_storage(const StorageSpec& where);

// The folder of the repository. Bucket storage is checked as a bucket service would: the endpoint, the bucket and
// the access keys in AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY. Create makes the folder when it is missing.
Outcome<std::filesystem::path> storage_root(const StorageSpec& where, StorageUse use);

} // namespace hoardline::kopia_standin
