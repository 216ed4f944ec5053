#pragma once

#include <string_view>

// Names shared by the stand-in and the tests that arrange or inspect its repositories.
namespace hoardline::kopia_standin::layout {

inline constexpr std::string_view FAULT_ENV = "HOARDLINE_STANDIN_FAULT";
inline constexpr std::string_view LOG_ENV = "HOARDLINE_STANDIN_LOG";
inline constexpr std::string_view S3_ROOT_ENV = "HOARDLINE_STANDIN_S3_ROOT";

// Inside a storage folder (the --path of filesystem storage, or an S3 prefix folder).
inline constexpr std::string_view FORMAT_FILE = "kopia.repository.f";
inline constexpr std::string_view MAINTENANCE_FILE = "kopia.maintenance.f";
inline constexpr std::string_view POLICY_FILE = "kopia.policy.f";
inline constexpr std::string_view LOCK_FILE = "kopia.lock";
inline constexpr std::string_view BLOB_DIR = "blobs";
inline constexpr std::string_view SNAPSHOT_DIR = "snapshots";
inline constexpr std::string_view TEMP_DIR = "tmp";

// $HOARDLINE_STANDIN_S3_ROOT/<endpoint>/<bucket>/ is a bucket; this file in it lists the accepted key pairs,
// one "ACCESS_KEY_ID SECRET_ACCESS_KEY" a line.
inline constexpr std::string_view BUCKET_KEYS_FILE = ".access-keys";

} // namespace hoardline::kopia_standin::layout
