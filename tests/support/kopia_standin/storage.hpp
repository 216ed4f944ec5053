#pragma once

#include "support/kopia_standin/args.hpp"
#include "support/kopia_standin/outcome.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace hoardline::kopia_standin {

// Where a repository lives: a folder ("filesystem") or a bucket location ("s3"), mapped to a folder under
// $HOARDLINE_STANDIN_S3_ROOT as <endpoint>/<bucket>/<folder of the raw prefix>. Bucket storage carries the keys
// it signs with, as the tool's S3 options do: they are written into the connection file with everything else.
struct StorageTarget {
    StorageKind kind = StorageKind::Filesystem;
    std::string path;
    std::string bucket;
    std::string endpoint;
    std::string prefix;
    std::string region;
    bool disable_tls = false;
    std::string access_key_id;
    std::string secret_access_key;
    std::string session_token;
};

// What a bucket call does; the service answers each differently.
enum class StorageUse { Open, Create };

// The storage of a connect or create command line. Bucket keys come from AWS_ACCESS_KEY_ID,
// AWS_SECRET_ACCESS_KEY and AWS_SESSION_TOKEN, the variables behind the tool's --access-key flags; without a
// key the command line is refused as the tool refuses a missing required flag.
Outcome<StorageTarget> storage_from_command(const Command& command);
nlohmann::ordered_json storage_to_json(const StorageTarget& where);
Outcome<StorageTarget> storage_from_json(const nlohmann::ordered_json& value);
std::string describe_storage(const StorageTarget& where);

// The folder of the repository, reached as the tool reaches its storage. Bucket storage is checked as the
// service checks a request, with the S3 service's own messages: the keys (the stored ones, else the AWS_
// variables), then the bucket. Open answers a missing bucket as a missing object, the way a read of the
// repository's format blob sees it; Create lists the location first, so a missing bucket says so, and a
// location with any object under its raw prefix already holds data. Create makes the folder.
Outcome<std::filesystem::path> storage_root(const StorageTarget& where, StorageUse use);

} // namespace hoardline::kopia_standin
