/*
 * Takes a command from its connection file to an open, locked repository. open_connected runs in a
 * fixed order (config, storage, password, open, lock, cache folder), since the later steps use
 * what the earlier ones return, and it stops at the first failure. Most failures get a prefix
 * naming the step they came from.
 */
#include "support/kopia_standin/session.hpp"

#include "support/kopia_standin/files.hpp"

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>

namespace hoardline::kopia_standin {

Outcome<std::string> repository_password() {
    const char* password = std::getenv("KOPIA_PASSWORD");
    // Only an unset variable is refused; one set to nothing is passed on as an empty password.
    if (password == nullptr) {
        return failure("error getting repository password: KOPIA_PASSWORD is not set and there is no terminal");
    }
    return std::string(password);
}

// An empty path means there is nothing to make. A folder that cannot be made is ignored and does
// not fail the command.
void prepare_cache(const std::string& cache_directory) {
    if (!cache_directory.empty()) {
        (void)make_dirs(cache_directory);
    }
}

Outcome<Connected> open_connected(const Context& context, bool exclusive) {
    constexpr std::string_view PREFIX = "open repository";
    auto config = load_config(context.command.config_file);
    if (!config) {
        return with_prefix(Outcome<Connected>(std::unexpected(config.error())), PREFIX);
    }
    auto root = storage_root(config->storage, StorageUse::Open);
    if (!root) {
        // The library logs the failure before the command reports it.
        print_error(fmt::format("failed to open repository: cannot open storage: {}\n", root.error().message));
        return with_prefix(Outcome<Connected>(std::unexpected(root.error())), "open repository: unable to open "
                                                                              "repository: cannot open storage");
    }
    auto password = repository_password();
    if (!password) {
        return with_prefix(Outcome<Connected>(std::unexpected(password.error())), "open repository: get password");
    }
    auto repository = Repository::open(*root, *password);
    if (!repository) {
        // The library logs the failure before the command reports it.
        print_error(fmt::format("failed to open repository: {}\n", repository.error().message));
        return with_prefix(Outcome<Connected>(std::unexpected(repository.error())),
                           "open repository: unable to open repository");
    }
    // Locked before the repository is moved into the result. This error is returned without a
    // prefix.
    if (auto locked = repository->lock(exclusive); !locked) {
        return std::unexpected(locked.error());
    }
    prepare_cache(config->cache_directory);
    return Connected{std::move(*config), std::move(*repository)};
}

void print_error(std::string_view text) {
    // Writes by length, since a string_view need not end in a NUL.
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

} // namespace hoardline::kopia_standin
