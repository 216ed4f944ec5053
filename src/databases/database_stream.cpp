/*
 * Runs a database tool and Kopia as two child processes joined by a pipe, in either direction. For
 * a backup the dump tool produces and Kopia consumes; for a restore Kopia produces and the client
 * consumes, with a filter for account statements in between. Both tasks start the pair through
 * start_stream(), watch it in supervise() until it ends or a stop is due, and then judge the exit
 * codes, the error output and the state of the copy. A stream that was stopped is not passed to
 * finish().
 */
#include "databases/database_stream.hpp"

#include "common/json_parser.hpp"
#include "common/text.hpp"
#include "databases/database_stream_pipes.hpp"
#include "kopia/kopia_command.hpp"
#include "kopia/kopia_errors.hpp"
#include "kopia/restore_task.hpp"

#include <optional>
#include <thread>

namespace hoardline {
namespace {

// Matched as a suffix, so both "database.sql" and "shop-database.sql" count as the dump.
constexpr std::string_view SQL_FILE_SUFFIX = "database.sql";
constexpr std::string_view SQL_STREAM_MISSING = "Database SQL stream is missing from this snapshot";

// Filled by position in the order of the pipe's ends: producer output and errors, consumer input,
// output and errors. Here the producer is the dump tool and the consumer is Kopia, and a text in
// the wrong place would blame the wrong process.
constexpr StreamTexts BACKUP_TEXTS{
    {"Failed to capture database export output", "Failed to capture database export errors",
     "Failed to open the encrypted snapshot stream", "Failed to capture Kopia output",
     "Failed to capture Kopia errors"},
    "Failed to poll database export",
    "Failed to poll encrypted database snapshot",
    {"Database stream worker stopped unexpectedly", "Failed to collect database export errors",
     "Failed to collect Kopia output", "Failed to collect Kopia errors"},
};

// The same order as above with the roles swapped: Kopia produces and the database client consumes.
constexpr StreamTexts RESTORE_TEXTS{
    {"Could not read decrypted database snapshot", "Could not capture database snapshot errors",
     "Could not open database restore input", "Could not capture database restore output",
     "Could not capture database restore errors"},
    "Failed to poll database snapshot stream",
    "Failed to poll database restore",
    {"Database restore stream worker stopped unexpectedly", "Could not collect database snapshot errors",
     "Could not collect database restore output", "Could not collect database restore errors"},
};

// The object id of the snapshot's SQL file: the first file entry whose name ends in "database.sql".
Result<std::string> sql_object_id(const JsonValue& listing) {
    // For a value that is not an object, end() stands in for the search result, so find() is not
    // called on it; the next test then refuses it.
    auto entries = listing.is_object() ? listing.find("entries") : listing.end();
    if (!listing.is_object() || entries == listing.end() || !entries->is_array() || entries->empty()) {
        return fail(std::string(SQL_STREAM_MISSING));
    }
    for (const JsonValue& entry : *entries) {
        if (!entry.is_object()) {
            continue;
        }
        auto type = entry.find("type");
        auto name = entry.find("name");
        if (type == entry.end() || *type != "f" || name == entry.end() || !name->is_string() ||
            !name->get_ref<const std::string&>().ends_with(SQL_FILE_SUFFIX)) {
            continue;
        }
        auto obj = entry.find("obj");
        // The first matching file decides. If it has no usable object id the lookup fails here and
        // does not try later entries.
        if (obj == entry.end() || !obj->is_string()) {
            return fail(std::string(SQL_STREAM_MISSING));
        }
        return obj->get<std::string>();
    }
    return fail(std::string(SQL_STREAM_MISSING));
}

// The last line of the client's error output, trimmed; nothing when it printed nothing but white space.
std::optional<std::string> last_error_line(std::string_view stderr_bytes) {
    std::string text = to_valid_utf8(stderr_bytes);
    std::string_view trimmed = trim_unicode(text);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    auto newline = trimmed.rfind('\n');
    return std::string(trim_unicode(newline == std::string_view::npos ? trimmed : trimmed.substr(newline + 1)));
}

// A stop counts as a cancel only when both processes could be killed. Otherwise the caller has to
// learn that one may still be running.
Error backup_stop_error(const ChildStream::Kills& kills, const KopiaRunControl& operation) {
    // A Status is true on success, so this picks the producer's failure if there is one and
    // otherwise the consumer's status, which may be either.
    const Status& failed = !kills.producer ? kills.producer : kills.consumer;
    if (failed) {
        return Error(ErrorKind::BackupCancelled, std::string(BACKUP_SIGNED_OUT));
    }
    std::string message = fmt::format("Failed to stop database backup processes: {}", failed.error().message());
    // The hook is optional. It gets the plain message, while the returned error carries the same
    // text behind a prefix.
    if (operation.set_stop_message) {
        operation.set_stop_message(message);
    }
    return Error::format("BACKUP_CANCEL_FAILED: {}", message);
}

// Without the server's word, every account of the client's user name is the restoring one.
DatabaseAccount user_of(const DatabaseToolCommand& client) {
    constexpr std::string_view USER_OPTION = "--user=";
    DatabaseAccount account;
    // With the arguments --user=app -- shop the result is the user app: the search ends at "--",
    // after which options are no longer read. If the option appears twice, the later one wins.
    // Without it the account keeps its default.
    for (const std::string& arg : client.args) {
        if (arg == "--") {
            break;
        }
        if (arg.starts_with(USER_OPTION)) {
            account.user = arg.substr(USER_OPTION.size());
        }
    }
    return account;
}

// Starts the producer, then the consumer, and joins them; a consumer that cannot start takes the
// producer down with it.
Result<ChildStream> start_stream(const ChildLaunch& producer, std::string producer_failure, const ChildLaunch& consumer,
                                 std::string consumer_failure, const StreamTexts& texts, StorageEnd storage,
                                 std::optional<AccountStatementFilter> filter = std::nullopt) {
    auto first = ChildProcess::spawn(producer);
    if (!first) {
        return fail(std::move(first.error()).context(std::move(producer_failure)));
    }
    auto second = ChildProcess::spawn(consumer);
    // The producer is already running with nobody to read from it. Its whole process group is
    // killed, and wait() then collects the ended child so that it does not linger as a zombie.
    if (!second) {
        (void)first->kill_group();
        (void)first->wait();
        return fail(std::move(second.error()).context(std::move(consumer_failure)));
    }
    return ChildStream::start(std::move(*first), std::move(*second), texts, storage, std::move(filter));
}

// Kopia is silent on a slow dump or client as on a stalled storage: only the copy's wait on Kopia tells them apart.
KopiaStallLimit stream_stall_limit(const KopiaHost& host, const KopiaRunControl& control, std::string_view what) {
    return control.stall_limit ? *control.stall_limit : kopia_stall_limit(host, what);
}

// Supervises the stream until both children have ended (true) or a stop is asked for (false), with a
// pause after every pass that ends neither.
template <typename StopAsked, typename Pause>
Result<bool> supervise(ChildStream& stream, StopAsked stop_asked, Pause pause) {
    // The stop is tested before polling, so a stop that is due wins even if both children have
    // just ended. A polling error leaves the loop at once and goes to the caller as an error, not
    // as false.
    while (!stop_asked()) {
        auto ended = stream.poll();
        if (!ended || *ended) {
            return ended;
        }
        pause();
    }
    return false;
}

} // namespace

// Succeeds with an output even when a process ended with a non-zero exit code: the codes and error
// texts go to the caller, which has to check them. Failing to start, a stop and a broken copy
// between two otherwise successful processes are errors here.
Result<DatabaseSnapshotOutput> database_snapshot_task(const KopiaHost& host, const std::vector<std::string>& kopia_args,
                                                      std::string_view password, const RepoSession& target,
                                                      const KopiaRunControl& operation,
                                                      const DatabaseToolCommand& dump) {
    ChildLaunch kopia = kopia_command(host, kopia_args, password, target);
    // Kopia reads the dump from its standard input, so the pipe has to be asked for before the
    // process is started.
    kopia.pipe_stdin = true;
    auto tool = prepare_database_tool(dump, host.environment, false);
    if (!tool) {
        return fail(std::move(tool.error()));
    }
    auto stream =
        start_stream(tool->setup, fmt::format("Failed to start database export tool at {}", dump.program), kopia,
                     "Failed to start the encrypted database snapshot", BACKUP_TEXTS, StorageEnd::Writer);
    if (!stream) {
        return fail(std::move(stream.error()));
    }
    const KopiaStallLimit stall = stream_stall_limit(host, operation, "snapshot create");
    bool expired = false;
    bool stalled = false;
    auto ended = supervise(
        *stream,
        [&] {
            // The order of the tests sets the priority: cancel, then expired keys, then a stall.
            // Evaluation ends at the first true one, so after a cancel both flags are still false,
            // and that is how the code below recognises it.
            return operation.cancel.cancelled() || (expired = repository_keys_expired(target)) ||
                   (stalled = stream->storage_stalled(stall.limit));
        },
        [&] { sleep_or_cancel(KOPIA_POLL_INTERVAL, operation.cancel); });
    if (!ended) {
        return fail(std::move(ended.error()));
    }
    if (!*ended && expired) {
        // The storage refuses Kopia's requests once the keys it was connected with expire.
        (void)stream->stop();
        return fail(repository_keys_expired_error());
    }
    if (!*ended && stalled) {
        (void)stream->stop();
        return fail(kopia_stall_error(stall, target));
    }
    // Neither flag is set, so the stop was a cancel. Here the result of stopping matters, since a
    // failed kill changes the error.
    if (!*ended) {
        return fail(backup_stop_error(stream->stop(), operation));
    }
    auto outputs = stream->finish();
    if (!outputs) {
        return fail(std::move(outputs.error()));
    }
    bool both_succeeded = outputs->producer_exit_code == 0 && outputs->consumer_exit_code == 0;
    // copy.error is a Status, so "not" means that the copy failed. If one process failed as well,
    // its exit code and error text explain more than the broken pipe, so the output is returned
    // instead.
    if (!outputs->copy.error && both_succeeded) {
        return fail(std::move(outputs->copy.error.error()).context("Database export stream was interrupted"));
    }
    return DatabaseSnapshotOutput{std::move(outputs->producer_stderr),
                                  std::move(outputs->consumer_stdout),
                                  std::move(outputs->consumer_stderr),
                                  outputs->consumer_exit_code,
                                  outputs->copy.error ? outputs->copy.bytes : 0,
                                  outputs->producer_exit_code,
                                  outputs->consumer_stopped};
}

// Needs two Kopia runs: the first reads the snapshot's root directory to find the SQL file, the
// second streams that file into the client. The client is not started until the file is found, so
// a snapshot without one leaves the server untouched.
Result<std::uint64_t> database_restore_task(const KopiaHost& host, std::string_view password,
                                            std::string_view root_object_id, const RepoSession& target,
                                            const KopiaRunControl& control, const DatabaseToolCommand& client,
                                            const std::optional<DatabaseAccount>& restoring) {
    std::vector<std::string> lookup_args{"content", "show", "--json"};
    append_positionals(lookup_args, {root_object_id});
    auto lookup = run_restore_kopia(host, lookup_args, password, target, control);
    if (!lookup) {
        return fail(std::move(lookup.error()));
    }
    // The run itself may work while Kopia reports a failure, so this is checked before the output
    // is parsed as a listing.
    if (auto error = kopia_failure_error(*lookup, "database snapshot lookup")) {
        return fail(std::move(*error));
    }
    auto listing = parse_json(lookup->stdout_bytes);
    if (!listing) {
        return fail(std::move(listing.error()).context("Database snapshot directory metadata is invalid"));
    }
    auto sql_object = sql_object_id(*listing);
    if (!sql_object) {
        return fail(std::move(sql_object.error()));
    }

    // "content show" takes content IDs only; a dump larger than one of Kopia's chunks is an indirect object ("I…"),
    // which only "show" streams.
    std::vector<std::string> stream_args{"show"};
    append_positionals(stream_args, {*sql_object});
    auto tool = prepare_database_tool(client, host.environment, true);
    if (!tool) {
        return fail(std::move(tool.error()));
    }
    // Here the storage is on the reading side of the copy, which is why stall detection is given
    // the other end than in a backup. The filter needs to know the restoring account; if the
    // server was not asked for it, the name comes from the client's options.
    auto stream = start_stream(
        kopia_command(host, stream_args, password, target), "Could not start the encrypted database restore stream",
        tool->setup, fmt::format("Could not start database restore tool at {}", client.program), RESTORE_TEXTS,
        StorageEnd::Reader, AccountStatementFilter(restoring ? *restoring : user_of(client)));
    if (!stream) {
        return fail(std::move(stream.error()));
    }
    const KopiaStallLimit stall = stream_stall_limit(host, control, "show");
    bool expired = false;
    bool stalled = false;
    auto ended = supervise(
        *stream,
        [&] {
            // The same priority as in a backup: cancel, expired keys, stall. Both flags stay false
            // after a cancel.
            return control.cancel.cancelled() || (expired = repository_keys_expired(target)) ||
                   (stalled = stream->storage_stalled(stall.limit));
        },
        [&] { sleep_or_cancel(KOPIA_POLL_INTERVAL, control.cancel); });
    if (!ended) {
        return fail(std::move(ended.error()));
    }
    if (!*ended && expired) {
        (void)stream->stop();
        return fail(repository_keys_expired_error());
    }
    if (!*ended && stalled) {
        (void)stream->stop();
        return fail(kopia_stall_error(stall, target));
    }
    // What is left is a cancel. The result of stopping is dropped, and the error kind tells the
    // caller that this was a stop.
    if (!*ended) {
        (void)stream->stop();
        return fail(restore_cancelled_error());
    }
    auto outputs = stream->finish();
    if (!outputs) {
        return fail(std::move(outputs.error()));
    }
    // Kopia that ended its output and failed on its own failed first: the client only saw its input cut off.
    if (outputs->producer_exit_code != 0 && !outputs->producer_stopped && outputs->copy.error) {
        return fail(kopia_error("database snapshot stream", to_valid_utf8(outputs->producer_stderr)));
    }
    if (auto line = last_error_line(outputs->consumer_stderr); line && outputs->consumer_exit_code != 0) {
        return failf("DATABASE_RESTORE_FAILED: {}", *line);
    }
    // Reached when the client left no error of its own to report, so Kopia's failure is the best
    // explanation remaining.
    if (outputs->producer_exit_code != 0) {
        return fail(kopia_error("database snapshot stream", to_valid_utf8(outputs->producer_stderr)));
    }
    // The client failed without printing anything, so a fixed text stands in for its last line.
    if (outputs->consumer_exit_code != 0) {
        return fail("DATABASE_RESTORE_FAILED: The database restore tool exited before accepting the SQL stream");
    }
    // Both processes ended with 0, yet the copy between them broke off. The import may be
    // incomplete and must not count as a success.
    if (!outputs->copy.error) {
        return fail(std::move(outputs->copy.error.error()).context("The database restore stream was interrupted"));
    }
    return outputs->copy.bytes;
}

} // namespace hoardline
