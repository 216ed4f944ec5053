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

Outcome<fs::path> bucket_root(const StorageSpec& spec) {
    std::string root = env_text(layout::S3_ROOT_ENV);
    if (root.empty()) {
        return failure(fmt::format("unable to open storage: {} is not set", layout::S3_ROOT_ENV));
    }
    if (spec.endpoint.find('/') != std::string::npos) {
        return failure("unable to open storage: endpoint url cannot have fully qualified paths");
    }
    if (!is_plain_segment(spec.endpoint) || !is_plain_segment(spec.bucket)) {
        return failure("unable to open storage: invalid endpoint or bucket name");
    }
    fs::path bucket_dir = fs::path(root) / spec.endpoint / spec.bucket;
    std::error_code ec;
    if (!fs::is_directory(bucket_dir, ec)) {
        return failure("unable to open storage: NoSuchBucket: The specified bucket does not exist");
    }
    if (!keys_accepted(bucket_dir)) {
        return failure("unable to open storage: AccessDenied: Access Denied");
    }
    return prefix_folder(bucket_dir, spec.prefix);
}

} // namespace

StorageSpec storage_from_command(const Command& command) {
    StorageSpec spec;
    spec.kind = command.storage;
    if (spec.kind == StorageKind::Filesystem) {
        std::error_code ec;
        fs::path path = command.value("path");
        fs::path absolute = path.empty() ? path : fs::absolute(path, ec).lexically_normal();
        spec.path = ec ? path.string() : absolute.string();
    } else {
        spec.bucket = command.value("bucket");
        spec.endpoint = command.value("endpoint");
        spec.prefix = command.value("prefix");
        spec.region = command.value("region");
        spec.disable_tls = command.has("disable-tls");
    }
    return spec;
}

nlohmann::ordered_json storage_to_json(const StorageSpec& spec) {
    if (spec.kind == StorageKind::Filesystem) {
        return {{"type", "filesystem"}, {"config", {{"path", spec.path}}}};
    }
    return {{"type", "s3"},
            {"config",
             {{"bucket", spec.bucket},
              {"endpoint", spec.endpoint},
              {"prefix", spec.prefix},
              {"region", spec.region},
              {"doNotUseTLS", spec.disable_tls}}}};
}

Outcome<StorageSpec> storage_from_json(const nlohmann::ordered_json& value) {
    try {
        StorageSpec spec;
        const auto& config = value.at("config");
        std::string type = value.at("type").get<std::string>();
        if (type == "filesystem") {
            spec.kind = StorageKind::Filesystem;
            spec.path = config.at("path").get<std::string>();
        } else if (type == "s3") {
            spec.kind = StorageKind::S3;
            spec.bucket = config.at("bucket").get<std::string>();
            spec.endpoint = config.at("endpoint").get<std::string>();
            spec.prefix = config.at("prefix").get<std::string>();
            spec.region = config.at("region").get<std::string>();
            spec.disable_tls = config.at("doNotUseTLS").get<bool>();
        } else {
            return failure(fmt::format("unsupported storage type \"{}\"", type));
        }
        return spec;
    } catch (const nlohmann::json::exception& e) {
        return failure(fmt::format("invalid storage configuration: {}", e.what()));
    }
}

std::string describe_storage(const StorageSpec& spec) {
    if (spec.kind == StorageKind::Filesystem) {
        return fmt::format("Filesystem: {}", spec.path);
    }
    return fmt::format("S3: {} {}", spec.endpoint, spec.bucket);
}

Outcome<fs::path> storage_root(const StorageSpec& spec, StorageUse use) {
    Outcome<fs::path> root = spec.kind == StorageKind::Filesystem
                                 ? (spec.path.empty() ? failure("unable to open storage: --path is empty")
                                                      : Outcome<fs::path>(fs::path(spec.path)))
                                 : bucket_root(spec);
    if (root && use == StorageUse::Create) {
        if (auto made = make_dirs(*root); !made) {
            return std::unexpected(made.error());
        }
    }
    return root;
}

} // namespace hoardline::kopia_standin
