/*
 * Creates, connects to and checks a repository, and edits its policy. Create and connect resolve
 * the storage to a folder, get the password and end in the same connection step, which writes the
 * connection file, proves it by opening the repository and takes it back if that fails. The other
 * two commands start from an existing connection. Errors gain a prefix at each level on the way
 * out, so the final message reads as a chain from the outer step to the inner one.
 */
#include "support/kopia_standin/commands.hpp"
#include "support/kopia_standin/crypto.hpp"
#include "support/kopia_standin/layout.hpp"
#include "support/kopia_standin/retention.hpp"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <thread>
#include <unistd.h>

namespace hoardline::kopia_standin {
namespace {

constexpr std::string_view AUTO_UPDATE_NOTICE =
    "\nNOTICE: Kopia will check for updates on GitHub every 7 days, starting 24 hours after first use.\n"
    "To disable this behavior, set environment variable KOPIA_CHECK_FOR_UPDATES=false\n"
    "Alternatively you can remove the file \"{}\".\n";

// A size in MiB as the tool's cache flags take it; nothing when the flag is absent or not a number.
std::optional<std::uint64_t> cache_bytes(const Command& command, std::string_view flag) {
    if (!command.has(flag)) {
        return std::nullopt;
    }
    const std::string text = command.value(flag);
    std::uint64_t mib = 0;
    // The whole text has to be a number: "5" gives 5242880 bytes, while "5MB", "-1" and an empty
    // value give nothing.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), mib);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return mib * 1024 * 1024;
}

RepositoryConfig fresh_config(const StorageTarget& storage, const Command& command) {
    const char* cache = std::getenv("KOPIA_CACHE_DIRECTORY");
    // Without a usable flag this holds no value, which does not compare equal to 0, so only an
    // explicit 0 switches the cache folder off. The folder is made absolute below, so that a later
    // run started elsewhere means the same one.
    const auto content_bytes = cache_bytes(command, "content-cache-size-mb");
    std::error_code ec;
    // No cache folder for a connection without a content cache, whatever names one.
    std::string cache_dir = cache == nullptr || *cache == '\0' || content_bytes == 0
                                ? ""
                                : fs::absolute(cache, ec).lexically_normal().string();
    return RepositoryConfig{storage,
                            cache_dir,
                            local_hostname(),
                            local_username(),
                            "Repository in " + describe_storage(storage),
                            content_bytes,
                            cache_bytes(command, "content-cache-size-limit-mb")};
}

// The update check is on unless the command line or KOPIA_CHECK_FOR_UPDATES turns it off.
bool checks_for_updates(const Command& command) {
    if (command.has("no-check-for-updates")) {
        return false;
    }
    const char* setting = std::getenv("KOPIA_CHECK_FOR_UPDATES");
    std::string value = setting == nullptr ? "" : setting;
    // Only these spellings turn the check off, the ones Go's strconv.ParseBool reads as false.
    // Unset, empty or any other text leaves it on.
    return !(value == "false" || value == "0" || value == "f" || value == "F" || value == "FALSE" || value == "False");
}

// As the tool connects: write the connection file, then open the repository with it; when that fails, the
// file and its cache go again. A connection that holds leaves the update-check state beside the file.
Outcome<void> connect_config(const Context& context, const StorageTarget& storage, const fs::path& root,
                             const std::string& password) {
    const fs::path& path = context.command.config_file;
    RepositoryConfig config = fresh_config(storage, context.command);
    if (auto saved = save_config(path, config); !saved) {
        return with_prefix(std::move(saved), "unable to write config file");
    }
    prepare_cache(config.cache_directory);
    // The repository is opened just to test the format file and the password, then dropped. No
    // lock is taken, which matters to create: it still holds its own exclusive lock here and would
    // otherwise wait for itself.
    if (auto repository = Repository::open(root, password); !repository) {
        // Printed in addition to the returned error, which the callers prefix and pass on.
        print_error(fmt::format("failed to open repository: {}\n", repository.error().message));
        disconnect(path, config);
        return std::unexpected(repository.error());
    }
    print_error("Connected to repository.\n");
    fs::path update_state = path.string() + ".update-info.json";
    if (checks_for_updates(context.command)) {
        // The notice names a file to remove, so it appears only if that file was written; a failed
        // write does not fail the connection.
        if (write_file_atomic(update_state, "{\"nextCheckTimestamp\":\"\",\"nextNotifyTimestamp\":\"\"}\n", 0600)) {
            print_error(fmt::format(fmt::runtime(AUTO_UPDATE_NOTICE), update_state.string()));
        }
    } else {
        std::error_code ec;
        // Clears state left by an earlier connection that had the check on. That there may be no
        // such file is fine, so the error is ignored.
        fs::remove(update_state, ec);
    }
    return {};
}

} // namespace

Outcome<void> run_repository_connect(Context& context) {
    auto storage = storage_from_command(context.command);
    if (!storage) {
        return std::unexpected(storage.error());
    }
    auto root = storage_root(*storage, StorageUse::Open);
    if (!root) {
        return with_prefix(Outcome<void>(std::unexpected(root.error())), "can't connect to storage");
    }
    auto password = repository_password();
    if (!password) {
        // with_prefix keeps the outcome's type, so the error is first moved into an Outcome<void>
        // to match what this function returns.
        return with_prefix(Outcome<void>(std::unexpected(password.error())), "getting password");
    }
    constexpr std::string_view PREFIX = "error connecting to repository";
    // Checked before connect_config so that an empty location gets its own message and no
    // connection file is written for it.
    if (!Repository::exists(*root)) {
        return failure(fmt::format("{}: repository not initialized in the provided storage", PREFIX));
    }
    return with_prefix(connect_config(context, *storage, *root, *password), PREFIX);
}

Outcome<void> run_repository_create(Context& context) {
    auto storage = storage_from_command(context.command);
    if (!storage) {
        return std::unexpected(storage.error());
    }
    auto root = storage_root(*storage, StorageUse::Create);
    if (!root) {
        // The location's own check speaks for itself; a refused request is the storage's.
        if (root.error().message.starts_with("unable to get repository storage")) {
            return std::unexpected(root.error());
        }
        return with_prefix(Outcome<void>(std::unexpected(root.error())), "can't connect to storage");
    }
    auto password = repository_password();
    if (!password) {
        return with_prefix(Outcome<void>(std::unexpected(password.error())), "getting password");
    }
    // The tool lists the location before it says anything: a repository there is refused as it stands.
    if (Repository::exists(*root)) {
        // Repository::initialize repeats this check under its lock, for a repository that appears
        // between here and there.
        return failure("unable to get repository storage: found existing data in storage location");
    }
    print_error(fmt::format("Initializing repository with:\n  storage: {}\n", describe_storage(*storage)));
    // The "user@host" owner is saved in the maintenance file. The returned object keeps the new
    // repository locked until this function ends, so the policy and the connection are in place
    // before a run that asks for the lock gets in.
    auto repository = Repository::initialize(*root, *password, local_username() + "@" + local_hostname());
    if (!repository) {
        return with_prefix(Outcome<void>(std::unexpected(repository.error())), "cannot initialize repository");
    }
    // A new repository carries the tool's default policy until it is set otherwise.
    if (auto saved = repository->save_policy(default_global_policy()); !saved) {
        return with_prefix(std::move(saved), "cannot initialize repository");
    }
    // A failure from here on leaves the new repository where it is: a second create would be
    // refused, and connecting is the way to go on.
    if (auto connected = connect_config(context, *storage, *root, *password); !connected) {
        return with_prefix(std::move(connected), "unable to connect to repository: error connecting to repository");
    }
    return context.out.write("NOTE: To validate that your provider is compatible with Kopia, please run:\n\n"
                             "$ kopia repository validate-provider\n\n");
}

// The blob round trip and the wait are carried out; the other steps are just announced.
Outcome<void> run_validate_provider(Context& context) {
    auto connected = open_connected(context, false);
    if (!connected) {
        return std::unexpected(connected.error());
    }
    // As the tool's provider check: blobs up to 10 MB written, read back and deleted, then a concurrency test
    // of a fixed duration.
    constexpr std::size_t MAX_BLOB_LENGTH = 10'000'000;
    print_error("Validating storage capacity and usage\nValidating blob list responses\n"
                "Validating non-existent blob responses\n");
    print_error(fmt::format("Writing blob ({} bytes)\n", MAX_BLOB_LENGTH));
    // The random name keeps parallel checks from using each other's file.
    fs::path probe = connected->repository.temp_dir() / ("probe-" + random_hex(8));
    std::string content(MAX_BLOB_LENGTH, '\0');
    std::string seed = random_hex(32);
    // Repeats a random seed over the whole blob, so its bytes differ from run to run and stale
    // data would not match.
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = seed[i % seed.size()];
    }
    auto written = write_file_atomic(probe, content);
    // Reads back only after a successful write, and otherwise carries the write's error on. The
    // file is removed before the result is judged, so a failed check does not leave it behind.
    auto read_back = written ? read_small_file(probe) : std::unexpected(written.error());
    ::unlink(probe.c_str());
    if (!read_back || *read_back != content) {
        return failure(fmt::format("provider validation error: {}",
                                   read_back ? std::string("got unexpected data after reading full blob")
                                             : read_back.error().message));
    }
    print_error("Validating conditional creates...\nValidating list responses...\nValidating partial reads...\n"
                "Validating full reads...\nValidating metadata...\n");
    const char* knob = std::getenv(std::string(layout::PROVIDER_TEST_MS_ENV).c_str());
    // The flag wins over the environment variable, which wins over 30 seconds. A flag that does
    // not parse as a duration leaves the earlier value in force.
    long long duration_ms = knob != nullptr && *knob != '\0' ? std::atoll(knob) : 30'000;
    if (context.command.has("concurrency-test-duration")) {
        duration_ms = go_duration_ms(context.command.value("concurrency-test-duration")).value_or(duration_ms);
    }
    // Whole seconds are shown as such: 30000 prints "30s", 1500 prints "1500ms".
    print_error(fmt::format("Running concurrency test for {}...\n", duration_ms % 1000 == 0
                                                                        ? fmt::format("{}s", duration_ms / 1000)
                                                                        : fmt::format("{}ms", duration_ms)));
    std::this_thread::sleep_for(std::chrono::milliseconds(duration_ms));
    print_error("All good.\nCleaning up temporary data...\n");
    return {};
}

// Reads the stored policy, changes the fields named on the command line and writes everything
// back, so fields not mentioned survive.
Outcome<void> run_policy_set(Context& context) {
    auto connected = open_connected(context, false);
    if (!connected) {
        return std::unexpected(connected.error());
    }
    auto policy = connected->repository.policy();
    if (!policy) {
        return std::unexpected(policy.error());
    }
    // Only the values given change, the way a policy edit works. The keeps are enforced at every snapshot.
    std::string report = "Setting policy for (global)\n";
    // The stored value is a base-10 number, while the report repeats the text as it was given.
    for (const auto& [option, key] : RETENTION_FIELDS) {
        if (context.command.has(option)) {
            (*policy)[std::string(key)] = std::strtoll(context.command.value(option).c_str(), nullptr, 10);
            report += fmt::format(" - setting \"{}\" to {}.\n", option, context.command.value(option));
        }
    }
    if (context.command.has("compression")) {
        (*policy)["compression"] = context.command.value("compression");
    }
    // Kept as the given text, not as a JSON boolean, so a reader of the policy has to compare
    // strings.
    if (context.command.has("enable-volume-shadow-copy")) {
        (*policy)["enableVolumeShadowCopy"] = context.command.value("enable-volume-shadow-copy");
    }
    // Saved before the report is printed, so a failed save does not announce changes that were not
    // kept.
    if (auto saved = connected->repository.save_policy(*policy); !saved) {
        return saved;
    }
    print_error(report);
    return {};
}

} // namespace hoardline::kopia_standin
