/*
 * Prepares launches of the Kopia program for a repository session: where its files live, which
 * environment it sees and which arguments it gets. Folder names come from hashes of the session's
 * fields, so the same session leads back to the same config file, cache and logs. kopia_command
 * puts the parts together into a ChildLaunch, which it returns without starting it. In the other
 * direction, kopia_client_of reads the user and host names out of a Kopia config file.
 */
#include "kopia/kopia_command.hpp"

#include "common/json_parser.hpp"
#include "common/text.hpp"
#include "kopia/repository_args.hpp"
#include "platform/data_dir.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <openssl/evp.h>
#include <sstream>
#include <system_error>

namespace hoardline {
namespace {

constexpr std::size_t SLUG_MAX = 48;
constexpr std::size_t HASH_DIGITS = 20;
constexpr std::string_view SESSION_DIR_PREFIX = "session-";

Result<std::string> read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // errno is read straight after the failed open, before another call can overwrite it.
        return fail(std::error_code(errno, std::generic_category()).message());
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        return fail("read error");
    }
    std::string bytes = std::move(text).str();
    if (!is_valid_utf8(bytes)) {
        return fail("stream did not contain valid UTF-8");
    }
    return bytes;
}

// A config that is not an object, a missing key, a value of another type and an empty text all
// give the caller's one message.
Result<std::string> non_empty_text(const JsonValue& config, std::string_view key, std::string_view missing) {
    if (config.is_object()) {
        auto it = config.find(key);
        if (it != config.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
            return it->get<std::string>();
        }
    }
    return fail(std::string(missing));
}

// Other characters are dropped, not replaced, so "my.bucket" and "mybucket" both give "mybucket".
// The hash that follows the slug in the folder name keeps such buckets apart.
std::string bucket_slug(std::string_view bucket) {
    std::string slug;
    for (char c : bucket) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (keep && slug.size() < SLUG_MAX) {
            slug += c;
        }
    }
    return slug.empty() ? "repository" : slug;
}

// The first 20 hex digits of SHA-256 over the texts, each after the first preceded by a zero byte.
std::string hash_digits(std::initializer_list<std::string_view> parts) {
    std::string input;
    bool first = true;
    for (std::string_view part : parts) {
        if (!first) {
            // The separator keeps the boundaries in the hash: without it, "ab" and "c" would hash
            // the same as "a" and "bc".
            input += '\0';
        }
        first = false;
        input += part;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_sha256(), nullptr);
    std::string hex;
    // Each byte gives two digits, so the loop ends after 10 of the 32 digest bytes.
    for (unsigned int i = 0; i < length && hex.size() < HASH_DIGITS; ++i) {
        hex += fmt::format("{:02x}", digest[i]);
    }
    return hex.substr(0, HASH_DIGITS);
}

// The network settings a user behind a proxy or with a company's certificate authority needs for every storage
// request; Kopia's Go runtime reads them under these names.
constexpr std::array<std::string_view, 8> NETWORK_SETTINGS = {
    "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy", "SSL_CERT_FILE", "SSL_CERT_DIR"};

// This is an allow list: a host variable not named here, such as an AWS_ or KOPIA_ one, does not
// reach the child.
bool inherited_by_kopia(std::string_view name) {
    return name == "PATH" || name == "HOME" || name == "TMPDIR" || name == "LANG" || name == "LANGUAGE" ||
           name.starts_with("LC_") || name.starts_with("HOARDLINE_") ||
           std::ranges::find(NETWORK_SETTINGS, name) != NETWORK_SETTINGS.end();
}

// Adds each of the reader's cache flags that the connect does not set yet, before any "--": whichever road
// connects a reader session, it connects without a cache, and Kopia refuses a flag given twice.
void add_reader_cache_args(std::vector<std::string>& args) {
    for (std::string_view flag : KOPIA_READER_CACHE_ARGS) {
        // The name keeps its "=", so that a longer flag with the same beginning does not count as
        // a match. Each flag in the list must contain "=": otherwise the name would be empty,
        // match the first argument and keep the flag from being added.
        const std::string_view name = flag.substr(0, flag.find('=') + 1);
        // Searched again for each flag, because an insert invalidates the iterators. Without a
        // "--" this is the end of the list, and the flag is appended.
        const auto end = std::ranges::find(args, std::string_view("--"));
        if (std::none_of(args.begin(), end, [&](const std::string& arg) { return arg.starts_with(name); })) {
            args.insert(end, std::string(flag));
        }
    }
}

} // namespace

std::filesystem::path kopia_repositories_dir(const std::filesystem::path& data_dir) {
    return data_dir / "kopia" / "repositories";
}

// Endpoint and prefix are hashed along with the bucket, so one bucket name at two endpoints, or
// under two prefixes, gets two folders.
std::filesystem::path kopia_repository_dir(const std::filesystem::path& data_dir, const RepoSession& target) {
    return kopia_repositories_dir(data_dir) / fmt::format("{}-{}", bucket_slug(target.bucket),
                                                          hash_digits({target.endpoint, target.bucket, target.prefix}));
}

// The secret key is not part of the hash, so replacing only the secret keeps the session's folder.
std::filesystem::path kopia_session_dir(const std::filesystem::path& data_dir, const RepoSession& target) {
    return kopia_repository_dir(data_dir, target) /
           fmt::format("{}{}", SESSION_DIR_PREFIX, hash_digits({target.mode, target.access_key_id}));
}

// Must stay in step with kopia_session_dir: the prefix, then exactly 20 hex digits. Upper-case
// digits are refused because hash_digits writes lower case.
bool is_kopia_session_dir_name(std::string_view name) {
    if (!name.starts_with(SESSION_DIR_PREFIX)) {
        return false;
    }
    const std::string_view digits = name.substr(SESSION_DIR_PREFIX.size());
    return digits.size() == HASH_DIGITS &&
           std::ranges::all_of(digits, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::filesystem::path kopia_config_file(const std::filesystem::path& data_dir, const RepoSession& target) {
    return kopia_session_dir(data_dir, target) / KOPIA_CONFIG_FILE_NAME;
}

std::filesystem::path kopia_cache_dir(const std::filesystem::path& data_dir, const RepoSession& target) {
    return kopia_session_dir(data_dir, target) / KOPIA_CACHE_DIR_NAME;
}

Environment kopia_environment(const Environment& host) {
    Environment kept;
    for (const auto& [name, value] : host) {
        if (inherited_by_kopia(name)) {
            kept.emplace(name, value);
        }
    }
    return kept;
}

void append_positionals(std::vector<std::string>& args, std::initializer_list<std::string_view> values) {
    // Kopia stops reading flags at "--", so a value that begins with "-" is still taken as a
    // positional argument.
    args.emplace_back("--");
    args.insert(args.end(), values.begin(), values.end());
}

void append_positionals(std::vector<std::string>& args, const std::vector<std::string>& values) {
    args.emplace_back("--");
    args.insert(args.end(), values.begin(), values.end());
}

ChildLaunch kopia_command(const KopiaHost& host, const std::vector<std::string>& args, std::string_view password,
                          const RepoSession& target) {
    ChildLaunch setup;
    setup.program = resolve_kopia_binary(host);
    // The result of creating this folder is dropped, so a failure there does not show in the
    // returned setup.
    auto dir = kopia_session_dir(host.data_dir, target);
    (void)create_data_dir(dir);
    setup.args.reserve(args.size() + 2);
    // These two go ahead of the caller's arguments. The test for "repository connect" below
    // therefore looks at `args`, since in setup.args those words start at index 2.
    setup.args.push_back("--config-file");
    setup.args.push_back((dir / KOPIA_CONFIG_FILE_NAME).string());
    setup.args.insert(setup.args.end(), args.begin(), args.end());
    if (is_reader_session(target) && args.size() >= 2 && args[0] == "repository" && args[1] == "connect") {
        add_reader_cache_args(setup.args);
    }
    // The filtered host environment comes first and the session's own values are assigned after
    // it, so they replace an inherited entry of the same name.
    setup.environment = kopia_environment(host.environment);
    // The password is handed over in the environment and does not appear among the arguments.
    setup.environment["KOPIA_PASSWORD"] = std::string(password);
    setup.environment["KOPIA_LOG_DIR"] = (dir / KOPIA_LOG_DIR_NAME).string();
    // A reader session connects without a cache, so it is given no cache directory either.
    if (!is_reader_session(target)) {
        setup.environment["KOPIA_CACHE_DIRECTORY"] = (dir / KOPIA_CACHE_DIR_NAME).string();
    }
    // A repository at a local path gets no AWS variables at all, as the host's own were already
    // filtered out.
    if (!target.local_path) {
        setup.environment["AWS_ACCESS_KEY_ID"] = target.access_key_id;
        setup.environment["AWS_SECRET_ACCESS_KEY"] = target.secret_access_key;
        setup.environment["AWS_REGION"] = target.region;
    }
    return setup;
}

Result<KopiaClient> kopia_client_of(const std::filesystem::path& config_file) {
    auto text = read_text_file(config_file);
    if (!text) {
        return fail(std::move(text.error()).context("Failed to read Kopia repository config"));
    }
    auto config = parse_json(*text);
    if (!config) {
        return fail(std::move(config.error()).context("Invalid Kopia repository config"));
    }
    // The user name is checked first, so a config that lacks both names reports only that one.
    auto username = non_empty_text(*config, "username", "Kopia repository username is missing");
    if (!username) {
        return fail(std::move(username.error()));
    }
    auto hostname = non_empty_text(*config, "hostname", "Kopia repository hostname is missing");
    if (!hostname) {
        return fail(std::move(hostname.error()));
    }
    return KopiaClient{std::move(*username), std::move(*hostname)};
}

} // namespace hoardline
