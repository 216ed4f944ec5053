#include "support/kopia_standin/commands.hpp"
#include "support/kopia_standin/crypto.hpp"

#include <cerrno>
#include <cstdlib>
#include <fmt/format.h>
#include <unistd.h>

namespace hoardline::kopia_standin {
namespace {

RepositoryConfig fresh_config(const StorageSpec& storage) {
    const char* cache = std::getenv("KOPIA_CACHE_DIRECTORY");
    return RepositoryConfig{storage, cache == nullptr ? "" : cache, local_hostname(), local_username(),
                            "Repository in " + describe_storage(storage)};
}

Outcome<void> connect_config(const Context& context, const StorageSpec& storage) {
    if (auto saved = save_config(context.command.config_file, fresh_config(storage)); !saved) {
        return saved;
    }
    prepare_cache();
    print_error("Connected to repository.\n");
    return {};
}

} // namespace

Outcome<void> run_repository_connect(Context& context) {
    StorageSpec storage = storage_from_command(context.command);
    constexpr std::string_view PREFIX = "error connecting to repository";
    auto root = storage_root(storage, StorageUse::Open);
    if (!root) {
        return with_prefix(Outcome<void>(std::unexpected(root.error())), PREFIX);
    }
    auto password = repository_password();
    if (!password) {
        return std::unexpected(password.error());
    }
    if (auto repository = Repository::open(*root, *password, KeyUse::Connect); !repository) {
        return with_prefix(Outcome<void>(std::unexpected(repository.error())), PREFIX);
    }
    return connect_config(context, storage);
}

Outcome<void> run_repository_create(Context& context) {
    StorageSpec storage = storage_from_command(context.command);
    constexpr std::string_view PREFIX = "error initializing repository";
    auto password = repository_password();
    if (!password) {
        return std::unexpected(password.error());
    }
    auto root = storage_root(storage, StorageUse::Create);
    if (!root) {
        return with_prefix(Outcome<void>(std::unexpected(root.error())), PREFIX);
    }
    auto repository = Repository::initialize(*root, *password, local_username() + "@" + local_hostname());
    if (!repository) {
        return with_prefix(Outcome<void>(std::unexpected(repository.error())), PREFIX);
    }
    print_error(fmt::format("Initializing repository with:\n  storage: {}\n", describe_storage(storage)));
    return connect_config(context, storage);
}

Outcome<void> run_validate_provider(Context& context) {
    auto connected = open_connected(context, false);
    if (!connected) {
        return std::unexpected(connected.error());
    }
    // A write, a read and a delete, as a provider check does.
    fs::path probe = connected->repository.temp_dir() / ("probe-" + random_hex(8));
    std::string content = random_hex(32);
    auto written = write_file_atomic(probe, content);
    auto read_back = written ? read_small_file(probe) : std::unexpected(written.error());
    ::unlink(probe.c_str());
    if (!read_back || *read_back != content) {
        return failure(fmt::format("provider validation failed: {}",
                                   read_back ? std::string("read back other bytes") : read_back.error().message));
    }
    print_error("Validating storage provider...\nAll good.\n");
    return {};
}

Outcome<void> run_policy_set(Context& context) {
    auto connected = open_connected(context, false);
    if (!connected) {
        return std::unexpected(connected.error());
    }
    auto policy = connected->repository.policy();
    if (!policy) {
        return std::unexpected(policy.error());
    }
    // Only the values given change, the way a policy edit works; the values are stored, not enforced.
    static constexpr std::pair<std::string_view, std::string_view> COUNTS[] = {
        {"keep-latest", "keepLatest"}, {"keep-hourly", "keepHourly"},   {"keep-daily", "keepDaily"},
        {"keep-weekly", "keepWeekly"}, {"keep-monthly", "keepMonthly"}, {"keep-annual", "keepAnnual"}};
    std::string report = "Setting policy for (global)\n";
    for (const auto& [option, key] : COUNTS) {
        if (context.command.has(option)) {
            (*policy)[std::string(key)] = std::strtoull(context.command.value(option).c_str(), nullptr, 10);
            report += fmt::format(" - setting \"{}\" to {}.\n", option, context.command.value(option));
        }
    }
    if (context.command.has("compression")) {
        (*policy)["compression"] = context.command.value("compression");
    }
    if (context.command.has("enable-volume-shadow-copy")) {
        (*policy)["enableVolumeShadowCopy"] = context.command.value("enable-volume-shadow-copy");
    }
    if (auto saved = connected->repository.save_policy(*policy); !saved) {
        return saved;
    }
    print_error(report);
    return {};
}

} // namespace hoardline::kopia_standin
