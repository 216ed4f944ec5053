#pragma once

// Where bucket storage lives on disk, shared by the fake service (which provisions buckets and their access
// keys) and the Kopia stand-in (which serves "s3" storage from them). Both sides include this header.

#include <filesystem>
#include <string>
#include <string_view>

namespace hoardline::standin {

// Environment variable naming the root folder of every stand-in bucket.
inline constexpr std::string_view S3_ROOT_ENV = "HOARDLINE_STANDIN_S3_ROOT";

// File inside a bucket folder: one line "ACCESS_KEY_ID SECRET" per accepted key pair, mode 0600.
inline constexpr std::string_view ACCESS_KEYS_FILE = ".access-keys";

// $ROOT/<endpoint host[:port]>/<bucket>/
inline std::filesystem::path bucket_folder(const std::filesystem::path& root, std::string_view endpoint_host,
                                           std::string_view bucket) {
    return root / std::string(endpoint_host) / std::string(bucket);
}

// The repository of a session: <bucket folder>/<prefix>.
inline std::filesystem::path repository_folder(const std::filesystem::path& root, std::string_view endpoint_host,
                                               std::string_view bucket, std::string_view prefix) {
    return bucket_folder(root, endpoint_host, bucket) / std::string(prefix);
}

inline std::filesystem::path access_keys_file(const std::filesystem::path& root, std::string_view endpoint_host,
                                              std::string_view bucket) {
    return bucket_folder(root, endpoint_host, bucket) / std::string(ACCESS_KEYS_FILE);
}

// One line of the access-keys file, without its line feed.
inline std::string access_key_line(std::string_view access_key_id, std::string_view secret) {
    std::string line(access_key_id);
    line += ' ';
    line += secret;
    return line;
}

} // namespace hoardline::standin
