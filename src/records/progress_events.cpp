/*
 * Formats progress events as JSON text ready to send. Every function copies its event's members
 * under camelCase keys in a fixed order and returns the text at once, keeping nothing between
 * calls. Stage words and numbers are passed through unchecked, so their ranges are up to the
 * sender.
 */
#include "records/progress_events.hpp"

#include "common/json_writer.hpp"

namespace hoardline {

std::string serialize_progress_event(const ProgressEvent& event) {
    RecordWriter out;
    out.field("id", event.id).field("stage", event.stage).field("progress", event.progress);
    return out.field("message", event.message).text();
}

std::string serialize_database_progress_event(const DatabaseProgressEvent& event) {
    RecordWriter out;
    out.field("profileId", event.profile_id).field("stage", event.stage).field("progress", event.progress);
    return out.field("message", event.message).text();
}

std::string serialize_storage_cleanup_event(const StorageCleanupEvent& event) {
    return RecordWriter().field("status", event.status).field("message", event.message).text();
}

std::string serialize_update_progress_event(const UpdateProgressEvent& event) {
    RecordWriter out;
    out.field("stage", event.stage).field("version", event.version).field("downloaded", event.downloaded);
    // An unknown total is still written, as null, so the page can tell it from a download of 0
    // bytes.
    return out.field("total", event.total).text();
}

} // namespace hoardline
