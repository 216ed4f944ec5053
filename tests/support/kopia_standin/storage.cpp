#include "support/kopia_standin/storage.hpp"

#include "support/kopia_standin/crypto.hpp"
#include "support/kopia_standin/files.hpp"
#include "support/kopia_standin/layout.hpp"

#include <cstdlib>
#include <fmt/format.h>
#include <sstream>

namespace hoardline::kopia_standin {
namespace {

std::string env_text(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return value == nullptr ? std::string() : std::string(value);
}

bool is_plain_segment(std::string_view segment) {
    return !segment.empty() && segment != "." && segment != ".." && segment.find('/') == std::string_view::npos &&
           segment.find('\0') == std::string_view::npos;
}

Outcome<fs::path> prefix_folder(const fs::path& bucket_dir, std::string_view prefix) {
    fs::path dir = bucket_dir;
    std::size_t start = 0;
    while (start <= prefix.size()) {
        std::size_t end = prefix.find('/', start);
        std::string_view segment = prefix.substr(start, end == std::string_view::npos ? end : end - start);
        if (!segment.empty()) {
            if (!is_plain_segment(segment)) {
                return failure(fmt::format("unable to open storage: invalid prefix \"{}\"", prefix));
            }
            dir /= std::string(segment);
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return dir;
}

bool keys_accepted(const fs::path& bucket_dir) {
    std::string id = env_text("AWS_ACCESS_KEY_ID");
    std::string secret = env_text("AWS_SECRET_ACCESS_KEY");
    auto keys = read_small_file(bucket_dir / std::string(layout::BUCKET_KEYS_FILE));
    if (id.empty() || secret.empty() || !keys) {
        return false;
    }
    std::istringstream lines(*keys);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string accepted_id;
        std::string accepted_secret;
        if (fields >> accepted_id >> accepted_secret && accepted_id == id &&
            equal_in_constant_time(accepted_secret, secret)) {
            return true;
        }
    }
    return false;
}

Outcome<fs::path> bucket_root(const StorageSpec& where) {
    std::string root = env_text(layout::S3_ROOT_ENV);
    if (root.empty()) {
        return failure(fmt::format("unable to open storage: {} is not set", layout::S3_ROOT_ENV));
    }
    if (where.endpoint.find('/') != std::string::npos) {
        return failure("unable to open storage: endpoint url cannot have fully qualified paths");
    }
    if (!is_plain_segment(where.endpoint) || !is_plain_segment(where.bucket)) {
        return failure("unable to open storage: invalid endpoint or bucket name");
    }
    fs::path bucket_dir = fs::path(root) / where.endpoint / where.bucket;
    std::error_code ec;
    if (!fs::is_directory(bucket_dir, ec)) {
        return failure("unable to open storage: NoSuchBucket: The specified bucket does not exist");
    }
    if (!keys_accepted(bucket_dir)) {
        return failure("unable to open storage: AccessDenied: Access Denied");
    }
    return prefix_folder(bucket_dir, where.prefix);
}

} // namespace

StorageSpec storage_from_command(const Command& command) {
    StorageSpec where;
    where.kind = command.storage;
    if (where.kind == StorageKind::Filesystem) {
        std::error_code ec;
        fs::path path = command.value("path");
        fs::path absolute = path.empty() ? path : fs::absolute(path, ec).lexically_normal();
        where.path = ec ? path.string() : absolute.string();
    } else {
        where.bucket = command.value("bucket");
        where.endpoint = command.value("endpoint");
        where.prefix = command.value("prefix");
        where.region = command.value("region");
        where.disable_tls = command.has("disable-tls");
    }
    return where;
}

nlohmann::ordered_json storage_to_json(const StorageSpec& where) {
    if (where.kind == StorageKind::Filesystem) {
        return {{"type", "filesystem"}, {"config", {{"path", where.path}}}};
    }
    return {{"type", "s3"},
            {"config",
             {{"bucket", where.bucket},
              {"endpoint", where.endpoint},
              {"prefix", where.prefix},
              {"region", where.region},
              {"doNotUseTLS", where.disable_tls}}}};
}

Outcome<StorageSpec> storage_from_json(const nlohmann::ordered_json& value) {
    try {
        StorageSpec where;
        const auto& config = value.at("config");
        std::string type = value.at("type").get<std::string>();
        if (type == "filesystem") {
            where.kind = StorageKind::Filesystem;
            where.path = config.at("path").get<std::string>();
        } else if (type == "s3") {
            where.kind = StorageKind::S3;
            where.bucket = config.at("bucket").get<std::string>();
            where.endpoint = config.at("endpoint").get<std::string>();
            where.prefix = config.at("prefix").get<std::string>();
            where.region = config.at("region").get<std::string>();
            where.disable_tls = config.at("doNotUseTLS").get<bool>();
        } else {
            return failure(fmt::format("unsupported storage type \"{}\"", type));
        }
        return where;
    } catch (const nlohmann::json::exception& e) {
        return failure(fmt::format("invalid storage configuration: {}", e.what()));
    }
}

std::string describe_storage(const StorageSpec& where) {
    if (where.kind == StorageKind::Filesystem) {
        return fmt::format("Filesystem: {}", where.path);
    }
    return fmt::format("S3: {} {}", where.endpoint, where.bucket);
}

Outcome<fs::path> storage_root(const StorageSpec& where, StorageUse use) {
    Outcome<fs::path> root = where.kind == StorageKind::Filesystem
                                 ? (where.path.empty() ? failure("unable to open storage: --path is empty")
                                                       : Outcome<fs::path>(fs::path(where.path)))
                                 : bucket_root(where);
    if (root && use == StorageUse::Create) {
        if (auto made = make_dirs(*root); !made) {
            return std::unexpected(made.error());
        }
    }
    return root;
}

} // namespace hoardline::kopia_standin
