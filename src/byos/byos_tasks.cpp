/*
 * Builds Kopia command lines for a customer-owned vault, runs them and turns their exit into a
 * Status or Result. Only connect and create carry the session's storage words; the other commands
 * name no storage, so byos_connect_task has to come before them. Most steps go through run_judged,
 * which words a failed exit by its stage, while maintenance reports Kopia's own reason and
 * snapshot creation hands back the raw output. Nothing is kept between calls: host, session,
 * password and control are passed in each time.
 */
#include "byos/byos_tasks.hpp"

#include "byos/byos_storage.hpp"
#include "common/json_parser.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "kopia/kopia_command.hpp"
#include "kopia/kopia_errors.hpp"
#include "kopia/kopia_progress.hpp"
#include "kopia/repository_args.hpp"
#include "kopia/restore_task.hpp"
#include "kopia/snapshot_json.hpp"

namespace hoardline {
namespace {

// "repository", the verb, the session's storage words and "--no-persist-credentials".
std::vector<std::string> byos_repository_args(std::string_view verb, const RepoSession& session) {
    return repository_args(verb, repository_storage_args(session));
}

// The operation's control with the run's time limit, unless the caller gave one.
KopiaRunControl limited(KopiaRunControl operation, std::optional<KopiaTimeLimit> limit) {
    // The control is a copy, so the caller's stays without a limit and two runs in a row, such as
    // connect and then create, each get their own.
    if (!operation.time_limit) {
        operation.time_limit = limit;
    }
    return operation;
}

// An upload or a restore ends when Kopia reports no progress for its stall limit, unless the caller gave one.
KopiaRunControl stall_limited(const KopiaHost& host, KopiaRunControl operation, std::string_view what) {
    // No total time limit is set here: an upload or restore may take as long as its size needs
    // while progress keeps coming.
    if (!operation.stall_limit) {
        operation.stall_limit = kopia_stall_limit(host, what);
    }
    return operation;
}

// What waits on the storage's answers alone ends when they stop coming.
KopiaTimeLimit answer_limit(std::string_view what) {
    return KopiaTimeLimit{STORAGE_ANSWER_TIME, what, true};
}

// Runs Kopia and judges a failed exit with the stage word; a run that cannot happen keeps its own text.
Result<KopiaOutput> run_judged(const KopiaHost& host, const std::vector<std::string>& args, std::string_view password,
                               const RepoSession& session, const KopiaRunControl& operation, std::string_view stage) {
    // There are two ways to fail: no output at all means that Kopia could not be run, and its
    // error passes through untouched; an output with a nonzero exit is worded by
    // classify_storage_error. An output that comes back from here therefore has exit code 0, and
    // callers read it without checking again.
    auto output = run_kopia_cancellable(host, args, password, session, operation);
    if (!output) {
        return output;
    }
    if (auto error = classify_storage_error(*output, stage)) {
        return fail(std::move(*error));
    }
    return output;
}

// Kopia's provider check runs for half a minute at least and writes and reads blobs of up to 10 MB.
constexpr std::chrono::milliseconds VALIDATION_TIME{std::chrono::minutes(10)};

// Kopia's zero time ("0001-01-01T00:00:00Z"), its schedule's entry for a cycle that never ran.
bool is_never(std::string_view time) {
    // Comparing only the date part accepts the zero time with any fraction or zone ending.
    return time.starts_with("0001-01-01T");
}

} // namespace

Result<bool> full_maintenance_due(std::string_view info_json, std::chrono::system_clock::time_point now) {
    auto info = parse_json(info_json);
    if (!info || !info->is_object()) {
        return fail("Kopia's maintenance schedule is unreadable");
    }
    auto full = info->find("full");
    // A missing or disabled full cycle answers "not due" before the schedule is looked at, so an
    // unreadable schedule is an error only when the cycle is switched on.
    if (full == info->end() || !full->is_object() || !full->value("enabled", false)) {
        return false;
    }
    auto schedule = info->find("schedule");
    if (schedule == info->end() || !schedule->is_object()) {
        return fail("Kopia's maintenance schedule is unreadable");
    }
    auto next = schedule->find("nextFullMaintenance");
    if (next == schedule->end() || !next->is_string()) {
        return fail("Kopia's maintenance schedule is unreadable");
    }
    const std::string& text = next->get_ref<const std::string&>();
    // Tested ahead of the parser, so that a vault whose full cycle never ran is due whether or not
    // the parser accepts the year 1.
    if (is_never(text)) {
        return true;
    }
    auto at = parse_rfc3339(text);
    if (!at) {
        return fail(std::move(at.error()).context("Kopia's maintenance schedule is unreadable"));
    }
    // The scheduled moment itself counts as due: with the next cycle at 12:00:00, a clock at
    // 12:00:00 answers true and one at 11:59:59 false.
    return now >= *at;
}

Status byos_maintenance_task(const KopiaHost& host, const RepoSession& session, std::string_view password,
                             const KopiaRunControl& operation) {
    // The first run only asks for the schedule; the second, which does the work, starts only when
    // the answer says that the cycle is due.
    auto info = run_kopia_cancellable(host, {"maintenance", "info", "--json"}, password, session,
                                      limited(operation, answer_limit("maintenance info")));
    if (!info) {
        return fail(std::move(info.error()));
    }
    if (auto failed = kopia_failure_error(*info, "maintenance info")) {
        return fail(std::move(*failed));
    }
    auto due = full_maintenance_due(to_valid_utf8(info->stdout_bytes), std::chrono::system_clock::now());
    // Two endings share this branch: an unreadable schedule fails the task, and a cycle that is
    // not yet due is a success without a second run.
    if (!due || !*due) {
        return due ? Status{} : fail(std::move(due.error()));
    }
    // The full cycle gets its own time limit in place of the answer limit, because it is a long
    // piece of work and not one question to the storage.
    auto ran = run_kopia_cancellable(host, {"maintenance", "run", "--full", "--no-progress"}, password, session,
                                     limited(operation, MAINTENANCE_TIME_LIMIT));
    if (!ran) {
        return fail(std::move(ran.error()));
    }
    if (auto failed = kopia_failure_error(*ran, "maintenance run")) {
        // Another machine sharing the vault keeps its maintenance, as Kopia's automatic one leaves it.
        if (failed->kind() == ErrorKind::MaintenanceOwnerMismatch) {
            return {};
        }
        return fail(std::move(*failed));
    }
    return {};
}

Status byos_connect_task(const KopiaHost& host, const RepoSession& session, std::string_view password,
                         const KopiaRunControl& operation, bool allow_unmarked_drive, bool create_if_missing) {
    // The drive check comes before any Kopia run, so that a create can't put a repository into an
    // absent folder or one marked for another vault.
    if (auto drive = check_external_vault_drive(session, allow_unmarked_drive); !drive) {
        return drive;
    }
    // A reader's session gets its cache settings where every road's command is made (kopia_command).
    const auto connect = byos_repository_args("connect", session);
    auto connected =
        run_kopia_cancellable(host, connect, password, session, limited(operation, answer_limit("repository connect")));
    if (!connected) {
        return fail(std::move(connected.error()));
    }
    bool created = false;
    if (connected->exit_code != 0) {
        // Creation needs both the caller's consent and Kopia's report that no repository is there.
        // A wrong key or refused credentials end here as a CONNECT failure and never lead to a new
        // repository.
        if (!create_if_missing || !is_repository_missing_error(to_valid_utf8(connected->stderr_bytes))) {
            // The exit code is nonzero on this path, so classify_storage_error always has an error
            // to dereference.
            return fail(*classify_storage_error(*connected, "CONNECT"));
        }
        auto made = run_judged(host, byos_repository_args("create", session), password, session,
                               limited(operation, answer_limit("repository create")), "CREATE");
        if (!made) {
            return fail(std::move(made.error()));
        }
        created = true;
    }
    // Set again on every connect that backs up: a repository whose policy step once failed, or that was made
    // elsewhere, would otherwise be pruned by Kopia's default keeps after each snapshot.
    if (!created && session.mode != "backup") {
        return {};
    }
    auto policy_args = reliability_policy_args(created);
    policy_args.emplace_back(KOPIA_NO_AUTO_MAINTENANCE);
    auto policy =
        run_judged(host, policy_args, password, session, limited(operation, answer_limit("policy set")), "POLICY");
    if (!policy) {
        return fail(std::move(policy.error()));
    }
    return {};
}

Result<std::vector<KopiaSnapshot>> byos_list_snapshots_task(const KopiaHost& host, const RepoSession& session,
                                                            std::string_view password,
                                                            const KopiaRunControl& operation) {
    auto listed = run_judged(host, {"snapshot", "list", "--all", "--json"}, password, session,
                             limited(operation, answer_limit("snapshot list")), "LIST");
    if (!listed) {
        return fail(std::move(listed.error()));
    }
    auto value = parse_json(listed->stdout_bytes);
    if (!value) {
        return fail(std::move(value.error()).context("BYOS snapshot metadata is unreadable"));
    }
    // An empty array is a valid answer and gives an empty list; any other JSON value, null
    // included, is refused.
    if (!value->is_array()) {
        return fail("BYOS snapshot list is invalid");
    }
    std::vector<KopiaSnapshot> snapshots;
    // Room for every listed element; the result can be shorter, since incomplete ones are left out
    // below.
    snapshots.reserve(value->size());
    for (const JsonValue& element : *value) {
        // Kopia lists its incomplete checkpoints too; they are no restore points.
        if (!kopia_incomplete_reason(element)) {
            snapshots.push_back(snapshot_from_kopia_json(element));
        }
    }
    return snapshots;
}

Result<KopiaOutput> byos_snapshot_create_task(const KopiaHost& host, const RepoSession& session,
                                              std::string_view password, const KopiaRunControl& operation,
                                              std::string_view source_path, std::string_view profile_id,
                                              std::string_view trigger) {
    // The tags are stored with the snapshot and are what later ties it to its profile, so a change
    // to their keys or values cuts the link to snapshots already made.
    std::vector<std::string> args{"snapshot",
                                  "create",
                                  kopia_tag_arg(TAG_BACKUP_KIND, "files"),
                                  kopia_tag_arg(TAG_PROFILE, profile_id),
                                  kopia_tag_arg(TAG_TRIGGER, trigger),
                                  "--json"};
    // The stall limit below watches Kopia's progress reports, so these arguments belong with it.
    args.insert(args.end(), KOPIA_UPLOAD_PROGRESS_ARGS.begin(), KOPIA_UPLOAD_PROGRESS_ARGS.end());
    args.emplace_back(KOPIA_NO_AUTO_MAINTENANCE);
    append_positionals(args, {source_path});
    // Not judged: a nonzero exit comes back as an ordinary output, and the caller has to look at
    // exit_code before it reads the JSON.
    return run_kopia_cancellable(host, args, password, session, stall_limited(host, operation, "snapshot create"));
}

Status byos_snapshot_delete_task(const KopiaHost& host, const RepoSession& session, std::string_view password,
                                 std::string_view snapshot_id, const KopiaRunControl& operation) {
    // Kopia deletes only when "--delete" confirms it; without the word it just names the snapshot
    // it would delete.
    std::vector<std::string> args{"snapshot", "delete", "--delete", KOPIA_NO_AUTO_MAINTENANCE};
    append_positionals(args, {snapshot_id});
    auto deleted =
        run_judged(host, args, password, session, limited(operation, answer_limit("snapshot delete")), "DELETE");
    if (!deleted) {
        return fail(std::move(deleted.error()));
    }
    return {};
}

Result<std::string> byos_restore_task(const KopiaHost& host, const RepoSession& session, std::string_view password,
                                      const KopiaSnapshot& snapshot, std::string_view target_folder,
                                      const KopiaRunControl& operation) {
    // Kopia is given the item's path, which for a file snapshot lies inside the folder, while the
    // caller gets the folder itself back.
    auto args = restore_args(snapshot.id, restore_item_path(target_folder, snapshot).string());
    auto restored = run_judged(host, args, password, session, stall_limited(host, operation, "restore"), "RESTORE");
    if (!restored) {
        return fail(std::move(restored.error()));
    }
    return std::string(target_folder);
}

Status byos_validate_provider_task(const KopiaHost& host, const RepoSession& session, std::string_view password,
                                   const KopiaRunControl& operation) {
    // The usual answer limit is replaced because this check takes long even on storage that works.
    // The stage word also forms the message: its underscore becomes a space in the label, giving
    // "BYOS_PROVIDER_VALIDATION_FAILED: " and then Kopia's reason for "provider validation".
    auto validated = run_judged(host, {"repository", "validate-provider"}, password, session,
                                limited(operation, KopiaTimeLimit{VALIDATION_TIME, "provider validation", true}),
                                "PROVIDER_VALIDATION");
    if (!validated) {
        return fail(std::move(validated.error()));
    }
    return {};
}

} // namespace hoardline
