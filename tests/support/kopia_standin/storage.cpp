/*
 * Turns a storage choice, from the command line or from saved JSON, into a local folder that holds
 * the repository. storage_from_command and storage_from_json both build a StorageTarget,
 * storage_to_json writes one out, and storage_root resolves it to a path. For S3, bucket_root
 * plays the service with folders under a root named by an environment variable: endpoint, then
 * bucket, then one folder for the prefix. Its checks run in a fixed order, from the endpoint
 * through the bucket and keys to existing data, and the first that fails decides the message.
 */
#include "support/kopia_standin/storage.hpp"

#include "support/fake_service/bucket_layout.hpp"
#include "support/kopia_standin/crypto.hpp"
#include "support/kopia_standin/files.hpp"
#include "support/kopia_standin/layout.hpp"

#include <cstdlib>
#include <fmt/format.h>
#include <sstream>

namespace hoardline::kopia_standin {
namespace {

// The S3 service's messages, as its client library reports them.
constexpr std::string_view NO_SUCH_BUCKET = "The specified bucket does not exist.";
constexpr std::string_view ACCESS_DENIED = "Access Denied.";
constexpr std::string_view UNKNOWN_KEY = "The AWS Access Key Id you provided does not exist in our records.";
constexpr std::string_view BAD_SIGNATURE = "The request signature we calculated does not match the signature you "
                                           "provided. Check your key and signing method.";
constexpr std::string_view BAD_TOKEN = "The provided token is malformed or otherwise invalid.";

// An unset variable and an empty one both come back as empty text, so callers need only one test.
// The name is copied because getenv needs a terminating null, which a string_view does not
// promise.
std::string env_text(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return value == nullptr ? std::string() : std::string(value);
}

// Endpoint and bucket names become single folders under the root. A slash or ".." would lead to
// another folder, and a null byte would cut the path short in system calls.
bool is_plain_segment(std::string_view segment) {
    return !segment.empty() && segment != "." && segment != ".." && segment.find('/') == std::string_view::npos &&
           segment.find('\0') == std::string_view::npos;
}

// One accepted key, or the key a request is signed with. An empty token means that none is in use.
struct KeyLine {
    std::string id;
    std::string secret;
    std::string token;
};

// If the key file cannot be read the list is empty, and `refused` then turns down every request to
// the bucket.
std::vector<KeyLine> bucket_keys(const fs::path& bucket_dir) {
    std::vector<KeyLine> keys;
    auto text = read_small_file(bucket_dir / std::string(layout::BUCKET_KEYS_FILE));
    if (!text) {
        return keys;
    }
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        KeyLine key;
        // A line needs at least an id and a secret, so blank and one-word lines are skipped. The
        // token is optional: "id1 s1" gives an empty token, and anything after a third word is
        // ignored.
        if (fields >> key.id >> key.secret) {
            fields >> key.token;
            keys.push_back(std::move(key));
        }
    }
    return keys;
}

// True when some bucket of the endpoint accepts this key id: the service knows it, this bucket does not grant it.
bool known_at_endpoint(const fs::path& endpoint_dir, const std::string& id) {
    std::error_code ec;
    // If the endpoint folder cannot be opened, the loop has nothing to visit and the key counts as
    // unknown.
    for (const auto& bucket : fs::directory_iterator(endpoint_dir, ec)) {
        for (const KeyLine& key : bucket_keys(bucket.path())) {
            if (key.id == id) {
                return true;
            }
        }
    }
    return false;
}

// The keys a request signs with: the stored ones, else the environment's, as the tool's credential chain does.
KeyLine signing_keys(const StorageTarget& where) {
    // The id and the secret must both be stored for the stored set to count. If either is empty,
    // all three values come from the environment, so the two sources are never mixed.
    if (!where.access_key_id.empty() && !where.secret_access_key.empty()) {
        return {where.access_key_id, where.secret_access_key, where.session_token};
    }
    return {env_text("AWS_ACCESS_KEY_ID"), env_text("AWS_SECRET_ACCESS_KEY"), env_text("AWS_SESSION_TOKEN")};
}

// The service's answer to a signed request on an existing bucket, as the message its client reports.
std::optional<std::string_view> refused(const fs::path& bucket_dir, const StorageTarget& where) {
    KeyLine given = signing_keys(where);
    // The first line with a matching id settles the answer, and later lines with the same id are
    // not looked at. The secret is compared before the token, so when both are wrong the signature
    // message is reported.
    for (const KeyLine& key : bucket_keys(bucket_dir)) {
        if (key.id != given.id) {
            continue;
        }
        if (!equal_in_constant_time(key.secret, given.secret)) {
            return BAD_SIGNATURE;
        }
        // This also turns down a token sent with a key that is listed without one, since empty and
        // non-empty differ.
        if (!equal_in_constant_time(key.token, given.token)) {
            return BAD_TOKEN;
        }
        return std::nullopt;
    }
    // An id listed only in another bucket of the endpoint gets "Access Denied."; an empty id or
    // one found nowhere gets the unknown key message.
    return !given.id.empty() && known_at_endpoint(bucket_dir.parent_path(), given.id) ? ACCESS_DENIED : UNKNOWN_KEY;
}

// Some object of another prefix has a name that starts with `prefix`: a listing of `prefix` would return it.
bool prefix_holds_objects(const fs::path& bucket_dir, std::string_view prefix) {
    std::error_code ec;
    for (const auto& folder : fs::directory_iterator(bucket_dir, ec)) {
        // Folders whose names do not map back to a prefix are passed over. The folder of `prefix`
        // itself is not excluded, so its own files count too.
        auto other = standin::prefix_of_folder(folder.path().filename().string());
        if (!other) {
            continue;
        }
        for (const auto& entry : fs::recursive_directory_iterator(folder.path(), ec)) {
            std::error_code file_ec;
            // The object's full name is rebuilt as the folder's prefix plus the path inside it:
            // prefix "a/" and file "b/c" give "a/b/c", which a listing of "a/b" would find. An
            // empty prefix matches any object.
            if (entry.is_regular_file(file_ec) &&
                (*other + fs::relative(entry.path(), folder.path(), file_ec).string()).starts_with(prefix)) {
                return true;
            }
        }
    }
    return false;
}

Outcome<fs::path> bucket_root(const StorageTarget& where, StorageUse use) {
    std::string root = env_text(layout::S3_ROOT_ENV);
    if (root.empty()) {
        return failure(fmt::format("unable to open storage: {} is not set", layout::S3_ROOT_ENV));
    }
    // This test must come before the general name check, which also rejects slashes but with a
    // different message.
    if (where.endpoint.find('/') != std::string::npos) {
        return failure("unable to create client: Endpoint url cannot have fully qualified paths.");
    }
    if (!is_plain_segment(where.endpoint) || !is_plain_segment(where.bucket)) {
        return failure("unable to open storage: invalid endpoint or bucket name");
    }
    fs::path bucket_dir = fs::path(root) / where.endpoint / where.bucket;
    fs::path location = bucket_dir / standin::prefix_folder_name(where.prefix);
    std::error_code ec;
    // No folder for the endpoint: no service answers there.
    if (!fs::is_directory(bucket_dir.parent_path(), ec)) {
        return failure(
            fmt::format("error retrieving storage config from bucket \"{0}\": Get \"{1}://{2}/{0}/{3}.storageconfig\": "
                        "dial tcp {2}: connect: connection refused",
                        where.bucket, where.disable_tls ? "http" : "https", where.endpoint, where.prefix));
    }
    // The keys are stored inside the bucket folder, so its existence is settled before they are
    // checked.
    if (!fs::is_directory(bucket_dir, ec)) {
        // Every read answers 404, which the tool takes for a missing object; a listing names the bucket.
        if (use == StorageUse::Create) {
            return failure(fmt::format("unable to get repository storage: error listing blobs: {}", NO_SUCH_BUCKET));
        }
        // The returned folder does not exist. Opening still succeeds here, and the caller finds
        // out when its reads come back with nothing.
        return location;
    }
    if (auto answer = refused(bucket_dir, where)) {
        return failure(fmt::format("error retrieving storage config from bucket \"{}\": {}", where.bucket, *answer));
    }
    // Only creation looks for existing objects, and only after the keys are accepted, so a refused
    // request never learns of them.
    if (use == StorageUse::Create && prefix_holds_objects(bucket_dir, where.prefix)) {
        return failure("unable to get repository storage: found existing data in storage location");
    }
    return location;
}

} // namespace

Outcome<StorageTarget> storage_from_command(const Command& command) {
    StorageTarget where;
    where.kind = command.storage;
    if (where.kind == StorageKind::Filesystem) {
        std::error_code ec;
        fs::path path = command.value("path");
        // An empty path stays empty so that storage_root can report it. Other paths are made
        // absolute and tidied as text, "/a/../b" to "/b", without resolving links.
        fs::path absolute = path.empty() ? path : fs::absolute(path, ec).lexically_normal();
        where.path = ec ? path.string() : absolute.string();
        return where;
    }
    where.bucket = command.value("bucket");
    where.endpoint = command.value("endpoint");
    where.prefix = command.value("prefix");
    where.region = command.value("region");
    where.disable_tls = command.has("disable-tls");
    where.access_key_id = env_text("AWS_ACCESS_KEY_ID");
    where.secret_access_key = env_text("AWS_SECRET_ACCESS_KEY");
    where.session_token = env_text("AWS_SESSION_TOKEN");
    // Only the id and the secret are required; an empty session token is accepted. The values come
    // from the environment although the messages name flags.
    if (where.access_key_id.empty()) {
        return failure("kopia: error: required flag --access-key not provided, try --help");
    }
    if (where.secret_access_key.empty()) {
        return failure("kopia: error: required flag --secret-access-key not provided, try --help");
    }
    return where;
}

// The ordered type keeps keys in the order they are inserted, so moving a line here changes the
// written text. The modes are octal literals, which JSON shows in decimal: 0600 as 384 and 0700 as
// 448.
nlohmann::ordered_json storage_to_json(const StorageTarget& where) {
    if (where.kind == StorageKind::Filesystem) {
        // The tool's default modes (0700 folders, 0600 files) and shards, written out as it writes them.
        return {{"type", "filesystem"},
                {"config", {{"path", where.path}, {"dirShards", nullptr}, {"fileMode", 0600}, {"dirMode", 0700}}}};
    }
    nlohmann::ordered_json config{{"bucket", where.bucket}};
    // Prefix, TLS switch and region are written only when set; storage_from_json fills in the same
    // defaults when they are absent.
    if (!where.prefix.empty()) {
        config["prefix"] = where.prefix;
    }
    config["endpoint"] = where.endpoint;
    if (where.disable_tls) {
        config["doNotUseTLS"] = true;
    }
    config["accessKeyID"] = where.access_key_id;
    config["secretAccessKey"] = where.secret_access_key;
    config["sessionToken"] = where.session_token;
    // Role settings the tool writes out even when unused.
    for (const char* role_key : {"roleARN", "sessionName"}) {
        config[role_key] = "";
    }
    config["duration"] = "0s";
    config["roleEndpoint"] = "";
    config["roleRegion"] = "";
    if (!where.region.empty()) {
        config["region"] = where.region;
    }
    return {{"type", "s3"}, {"config", std::move(config)}};
}

// `at` throws on a missing key, which makes type, config, path, bucket and endpoint required,
// while `value` supplies a default for the rest. Role settings, duration and file modes are not
// read back.
Outcome<StorageTarget> storage_from_json(const nlohmann::ordered_json& value) {
    try {
        StorageTarget where;
        const auto& config = value.at("config");
        std::string type = value.at("type").get<std::string>();
        if (type == "filesystem") {
            where.kind = StorageKind::Filesystem;
            where.path = config.at("path").get<std::string>();
        } else if (type == "s3") {
            where.kind = StorageKind::S3;
            where.bucket = config.at("bucket").get<std::string>();
            where.endpoint = config.at("endpoint").get<std::string>();
            where.prefix = config.value("prefix", "");
            where.region = config.value("region", "");
            where.disable_tls = config.value("doNotUseTLS", false);
            where.access_key_id = config.value("accessKeyID", "");
            where.secret_access_key = config.value("secretAccessKey", "");
            where.session_token = config.value("sessionToken", "");
        } else {
            return failure(fmt::format("unsupported storage type \"{}\"", type));
        }
        return where;
    } catch (const nlohmann::json::exception& e) {
        // A missing key or a value of the wrong type ends up here and becomes an ordinary failure,
        // so callers need not catch JSON exceptions.
        return failure(fmt::format("invalid storage configuration: {}", e.what()));
    }
}

// The prefix is left out, so two targets that differ only in prefix read the same.
std::string describe_storage(const StorageTarget& where) {
    if (where.kind == StorageKind::Filesystem) {
        return fmt::format("Filesystem: {}", where.path);
    }
    return fmt::format("S3: {} {}", where.endpoint, where.bucket);
}

Outcome<fs::path> storage_root(const StorageTarget& where, StorageUse use) {
    Outcome<fs::path> root = where.kind == StorageKind::Filesystem
                                 ? (where.path.empty() ? failure("unable to open storage: --path is empty")
                                                       : Outcome<fs::path>(fs::path(where.path)))
                                 : bucket_root(where, use);
    std::error_code ec;
    // Only a filesystem target is checked for existence on open; for S3, bucket_root has already
    // given its answer.
    if (root && where.kind == StorageKind::Filesystem && use == StorageUse::Open && !fs::exists(*root, ec)) {
        return failure(fmt::format("cannot access storage path: stat {}: no such file or directory", root->string()));
    }
    // Folders are made last, so a refused or already used location leaves nothing new on disk.
    if (root && use == StorageUse::Create) {
        if (auto made = make_dirs(*root); !made) {
            return std::unexpected(made.error());
        }
    }
    return root;
}

} // namespace hoardline::kopia_standin
