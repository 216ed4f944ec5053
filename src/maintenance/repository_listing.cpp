/*
 * Serves the account's snapshot catalogue as JSON and connects the managed repository before it is
 * needed. The listing turns the service's JSON into KopiaSnapshot records and back, so callers get
 * only what the records hold, and it takes no engine permit. The warm-up registers a task, takes a
 * shared permit and then connects, in that order.
 */
#include "maintenance/repository_listing.hpp"

#include "api/catalogue_requests.hpp"
#include "operations/backup_operation_registry.hpp"
#include "operations/engine_work.hpp"
#include "operations/repository_connection.hpp"

#include <optional>

namespace hoardline {

Result<std::vector<KopiaSnapshot>> list_manifest_snapshots(AppStateWrapper& state) {
    auto client = api_client_from_state(state);
    if (!client) {
        return fail(std::move(client.error()));
    }
    auto manifest = api_fetch_kopia_manifest(*client);
    if (!manifest) {
        return fail(std::move(manifest.error()));
    }
    // This check and a failed parse below both carry INVALID_SNAPSHOT_MANIFEST, so callers see one
    // text for a bad catalogue; an empty array passes.
    if (!manifest->is_array()) {
        return fail(Error("the catalogue is not a JSON array").context(std::string(INVALID_SNAPSHOT_MANIFEST)));
    }
    return with_context(kopia_snapshot_list_from_value(*manifest), std::string(INVALID_SNAPSHOT_MANIFEST));
}

Result<JsonValue> cmd_kopia_list_snapshots(AppStateWrapper& state) {
    auto snapshots = list_manifest_snapshots(state);
    if (!snapshots) {
        return fail(std::move(snapshots.error()));
    }
    JsonValue list = JsonValue::array();
    for (const KopiaSnapshot& snapshot : *snapshots) {
        list.push_back(kopia_snapshot_to_value(snapshot));
    }
    return list;
}

Result<JsonValue> cmd_warm_repository(const AppHandle& app) {
    // Registered before the permit is taken, so that a sign-out that saw the task end finds the permit back.
    auto task = register_engine_task(*app.engine->operations, "Repository connection");
    if (!task) {
        return fail(std::move(task.error()));
    }
    auto work = begin_shared_engine_work(*app.state, *app.engine->lock);
    if (!work) {
        return fail(std::move(work.error()));
    }
    // The session is not used here, only a failure is; the task's operation lets a sign-out stop
    // the connecting.
    auto connected = connect_repository(app, work->context, "backup", std::nullopt, task->shared_operation());
    if (!connected) {
        return fail(std::move(connected.error()));
    }
    return JsonValue(nullptr);
}

} // namespace hoardline
