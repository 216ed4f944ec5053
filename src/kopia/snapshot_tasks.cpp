#include "kopia/snapshot_tasks.hpp"

#include "common/text.hpp"
#include "kopia/json_sequence.hpp"
#include "kopia/kopia_command.hpp"
#include "kopia/kopia_errors.hpp"
#include "kopia/snapshot_json.hpp"

namespace hoardline {
namespace {

constexpr std::string_view NO_SNAPSHOTS_MATCHED = "no snapshots matched";

std::vector<std::string> create_args(const std::vector<std::string>& paths, std::string_view trigger,
                                     const std::optional<std::string>& profile_id) {
    std::vector<std::string> args{"snapshot", "create", kopia_tag_arg(TAG_BACKUP_KIND, "files"),
                                  kopia_tag_arg(TAG_TRIGGER, trigger)};
    if (profile_id) {
        args.push_back(kopia_tag_arg(TAG_PROFILE, *profile_id));
    }
    args.emplace_back("--json");
    args.emplace_back("--no-progress");
    append_positionals(args, paths);
    return args;
}

Result<std::vector<KopiaSnapshot>> snapshots_from_output(std::string_view stdout_bytes, std::size_t sources) {
    std::string text = to_valid_utf8(stdout_bytes);
    auto values = parse_json_sequence(trim_unicode(text));
    if (values && values->size() != sources) {
        values = failf("expected {} snapshot object(s), Kopia printed {}", sources, values->size());
    }
    if (!values) {
        return fail(std::move(values.error()).context("Kopia returned invalid snapshot JSON"));
    }
    std::vector<KopiaSnapshot> snapshots;
    for (const auto& value : *values) {
        auto snapshot = snapshot_from_kopia_json(value);
        if (snapshot.id.empty()) {
            return fail("Kopia snapshot metadata was incomplete");
        }
        snapshots.push_back(std::move(snapshot));
    }
    return snapshots;
}

Status delete_snapshot(const KopiaHost& host, std::string_view snapshot_id, std::string_view password,
                       const RepoSession& target, std::string_view label) {
    std::vector<std::string> args{"snapshot", "delete", "--delete"};
    append_positionals(args, {snapshot_id});
    auto output = run_kopia(host, args, password, target);
    if (!output) {
        return fail(std::move(output.error()));
    }
    if (output->exit_code == 0) {
        return {};
    }
    std::string both = ascii_lowercase(output->stdout_bytes + "\n" + output->stderr_bytes);
    if (both.find(NO_SNAPSHOTS_MATCHED) != std::string::npos) {
        return {};
    }
    return fail(kopia_error(label, to_valid_utf8(output->stderr_bytes)));
}

} // namespace

Result<std::vector<KopiaSnapshot>> snapshot_create_task(const KopiaHost& host, const std::vector<std::string>& paths,
                                                        std::string_view trigger,
                                                        const std::optional<std::string>& profile_id,
                                                        std::string_view password, const RepoSession& target,
                                                        const KopiaRunControl& operation) {
    auto output = run_kopia_cancellable(host, create_args(paths, trigger, profile_id), password, target, operation);
    if (!output) {
        return fail(std::move(output.error()));
    }
    if (auto error = kopia_failure_error(*output, "snapshot create")) {
        return fail(std::move(*error));
    }
    return snapshots_from_output(output->stdout_bytes, paths.size());
}

Status snapshot_delete_task(const KopiaHost& host, std::string_view snapshot_id, std::string_view password,
                            const RepoSession& target) {
    return delete_snapshot(host, snapshot_id, password, target, "snapshot delete");
}

Status cancelled_snapshot_delete_task(const KopiaHost& host, std::string_view snapshot_id, std::string_view password,
                                      const RepoSession& target) {
    return delete_snapshot(host, snapshot_id, password, target, "cancelled snapshot delete");
}

} // namespace hoardline
