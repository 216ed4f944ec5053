#pragma once

#include <cstddef>
#include <string_view>

// Names shared by the stand-in and the tests that arrange or inspect its repositories.
namespace hoardline::kopia_standin::layout {

inline constexpr std::string_view FAULT_ENV = "HOARDLINE_STANDIN_FAULT";
inline constexpr std::string_view LOG_ENV = "HOARDLINE_STANDIN_LOG";
inline constexpr std::string_view S3_ROOT_ENV = "HOARDLINE_STANDIN_S3_ROOT";
// Seconds added to the stand-in's clock (may be negative): a maintenance run "a day later".
inline constexpr std::string_view CLOCK_OFFSET_ENV = "HOARDLINE_STANDIN_CLOCK_OFFSET";
// How long "repository validate-provider" runs its concurrency test, in milliseconds; the tool's 30 s otherwise.
inline constexpr std::string_view PROVIDER_TEST_MS_ENV = "HOARDLINE_STANDIN_PROVIDER_TEST_MS";

// A file larger than this is stored in chunks of this size under an index object, whose ID starts with "I".
inline constexpr std::size_t OBJECT_CHUNK_SIZE = std::size_t{1024} * 1024;

// Inside a storage folder (the --path of filesystem storage, or the folder of an S3 prefix).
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
