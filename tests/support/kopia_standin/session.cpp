#include "support/kopia_standin/session.hpp"

#include "support/kopia_standin/files.hpp"

#include <cstdio>
#include <cstdlib>

namespace hoardline::kopia_standin {

Outcome<std::string> repository_password() {
    const char* password = std::getenv("KOPIA_PASSWORD");
    if (password == nullptr) {
        return failure("error getting repository password: KOPIA_PASSWORD is not set and there is no terminal");
    }
    return std::string(password);
}

void prepare_cache() {
    if (const char* cache = std::getenv("KOPIA_CACHE_DIRECTORY"); cache != nullptr && *cache != '\0') {
        (void)make_dirs(cache);
    }
}

Outcome<Connected> open_connected(const Context& context, bool exclusive) {
    auto config = load_config(context.command.config_file);
    if (!config) {
        return std::unexpected(config.error());
    }
    auto root = storage_root(config->storage, StorageUse::Open);
    if (!root) {
        return with_prefix(Outcome<Connected>(std::unexpected(root.error())), "unable to open repository");
    }
    auto password = repository_password();
    if (!password) {
        return std::unexpected(password.error());
    }
    auto repository = Repository::open(*root, *password, KeyUse::Read);
    if (!repository) {
        return with_prefix(Outcome<Connected>(std::unexpected(repository.error())), "unable to open repository");
    }
    if (auto locked = repository->lock(exclusive); !locked) {
        return std::unexpected(locked.error());
    }
    prepare_cache();
    return Connected{std::move(*config), std::move(*repository)};
}

void print_error(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

} // namespace hoardline::kopia_standin
