#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Payloads of the back end's progress events, each written as one compact JSON object.
namespace hoardline {

// "done", "error" and "cancelled" end an operation; every other stage means it is still running.
struct ProgressEvent {
    std::string id;
    std::string stage;
    double progress = 0.0; // 0 to 1
    std::string message;
};

struct DatabaseProgressEvent {
    std::string profile_id;
    std::string stage;
    double progress = 0.0;
    std::string message;
};

struct StorageCleanupEvent {
    std::string status; // "pending", "running", "complete" or "failed"
    std::string message;
};

// The self-update's download progress.
struct UpdateProgressEvent {
    std::string stage; // "started", "progress" or "downloaded"
    std::string version;
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
};

std::string serialize_progress_event(const ProgressEvent& event);
std::string serialize_database_progress_event(const DatabaseProgressEvent& event);
std::string serialize_storage_cleanup_event(const StorageCleanupEvent& event);
std::string serialize_update_progress_event(const UpdateProgressEvent& event);

} // namespace hoardline
