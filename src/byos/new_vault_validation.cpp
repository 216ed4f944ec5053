/*
 * Turns the fields of a new storage destination into a vault row and its key pair, stopping at the
 * first check that fails. validate_new_vault settles the label, provider and row id, then passes
 * the part-filled row by value to the drive or the bucket branch, which completes it. The drive
 * branch must look into the folder to tell an empty one, a repository and unrelated files apart,
 * while the bucket branch works on strings alone. That drive check and remove_kopia_leftovers
 * share one test for Kopia's early files, so a change to it alters both what passes as empty and
 * what is deleted.
 */
#include "byos/new_vault_validation.hpp"

#include "auth/vault_crypto_primitives.hpp"
#include "byos/byos_storage.hpp"
#include "byos/endpoint_url.hpp"
#include "byos/vault_folders.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "common/uuid.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <vector>

namespace hoardline {
namespace {

// Compared with a count of code points, whereas the bucket, region and prefix limits are compared
// with byte sizes; those three fields admit ASCII only, so there the two counts agree.
constexpr std::size_t LABEL_LIMIT = 80;
constexpr std::size_t BUCKET_LIMIT = 63;
constexpr std::size_t REGION_LIMIT = 64;
constexpr std::size_t PREFIX_LIMIT = 120;
constexpr std::size_t PREFIX_DIGITS = 24;
constexpr std::array<std::string_view, 5> PROVIDERS{"filesystem", "s3", "b2", "r2", "minio"};
constexpr std::array<std::string_view, 3> LOOPBACK_HOSTS{"localhost", "127.0.0.1", "[::1]"};
constexpr std::string_view KOPIA_SHARDS_FILE = ".shards";

// One decode_utf8 call counts as one code point, so a two-byte "é" adds 1. The loop has no step of
// its own for pos and relies on the call moving it forward.
std::size_t code_points(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) {
        decode_utf8(text, pos);
    }
    return count;
}

// The ranges are spelled out so that the answer does not depend on the locale, and a byte outside
// ASCII, which may be a negative char, is simply refused.
bool is_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Empty text passes, so callers that need a value test for emptiness themselves.
bool only(std::string_view text, std::string_view extra) {
    for (char c : text) {
        if (!is_alnum(c) && extra.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// The user's prefix without its outer slashes, or none when it breaks a rule.
std::optional<std::string> cleaned_prefix(std::string_view prefix) {
    // Outer slashes go before the length is measured: "//a/b/" is judged as "a/b".
    while (!prefix.empty() && prefix.front() == '/') {
        prefix.remove_prefix(1);
    }
    while (!prefix.empty() && prefix.back() == '/') {
        prefix.remove_suffix(1);
    }
    if (prefix.empty() || prefix.size() > PREFIX_LIMIT || !only(prefix, "-_/")) {
        return std::nullopt;
    }
    std::size_t start = 0;
    // Looks for empty segments inside the prefix. With "a//b" the first pass reads "a" and moves
    // start to 2, where the next slash is found at once, so the segment is empty and the prefix is
    // refused.
    while (start <= prefix.size()) {
        std::size_t slash = prefix.find('/', start);
        std::string_view segment = prefix.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (segment.empty() || segment == "." || segment == "..") {
            return std::nullopt;
        }
        if (slash == std::string_view::npos) {
            break;
        }
        start = slash + 1;
    }
    return std::string(prefix);
}

// What Kopia writes into a folder before a repository is there: its sharding file ".shards" as soon as it looks into
// the folder, and, creating one, the blob configuration "kopia.blobcfg.f" before the repository's own file; and the
// temporary files ("<name>.tmp.<hex digits>") it writes each of those through, left when the drive filled up.
bool is_kopia_leftover(std::string_view name) {
    constexpr std::array<std::string_view, 3> WRITTEN_FIRST{KOPIA_SHARDS_FILE, "kopia.blobcfg.f", "kopia.repository.f"};
    for (std::string_view file : WRITTEN_FIRST) {
        // A finished "kopia.repository.f" means a repository exists, so it is no leftover; only
        // its temporary files are.
        if (name == file && file != "kopia.repository.f") {
            return true;
        }
        if (name.starts_with(file) && name.substr(file.size()).starts_with(".tmp.")) {
            // The 5 skips ".tmp.", so "kopia.blobcfg.f.tmp.1a2b" leaves "1a2b". An empty suffix or
            // an upper-case digit makes the name someone else's file.
            const std::string_view suffix = name.substr(file.size() + 5);
            return !suffix.empty() &&
                   std::ranges::all_of(suffix, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
        }
    }
    return false;
}

// Whether the folder holds anything (an entry, or an entry that cannot be read) besides what Kopia writes before its
// repository is there: a first add that failed after connecting (a drive that filled up while Kopia created the
// repository) leaves those files alone in a folder that was empty; the folder still counts as empty, and Kopia
// creates its repository over them.
Result<bool> holds_more_than_kopia_shards(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) {
        return fail(Error(error.message()).context("Could not read the selected folder"));
    }
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        std::error_code kind_error;
        // symlink_status does not follow links, so a link or a directory bearing one of Kopia's
        // names still counts as other content, as does an entry whose kind cannot be read.
        if (!is_kopia_leftover(entries->path().filename().native()) ||
            !std::filesystem::is_regular_file(entries->symlink_status(kind_error)) || kind_error) {
            return true;
        }
    }
    // A failed increment turns the iterator into the end one and leaves the loop with error set; a
    // listing cut short therefore counts as occupied, not as empty.
    return static_cast<bool>(error);
}

// For a drive the bucket field carries the vault's identifier instead of a bucket name; region,
// prefix and credentials stay empty.
Result<std::pair<ByosVault, VaultCredentials>> validate_drive_vault(ByosVault vault, const NewVault& input) {
    auto folder = normalize_vault_folder(input.endpoint);
    if (!folder) {
        return fail(std::move(folder.error()));
    }
    auto marker = read_vault_marker(*folder);
    if (!marker) {
        return fail(std::move(marker.error()));
    }
    // A folder with a marker keeps the identifier it already has and skips the check for other
    // content.
    if (*marker) {
        vault.bucket = std::move(**marker);
    } else {
        auto occupied = holds_more_than_kopia_shards(*folder);
        if (!occupied) {
            return fail(std::move(occupied.error()));
        }
        // A repository without a marker is accepted too, and gets a new identifier below.
        if (*occupied && !folder_has_kopia_repository(*folder)) {
            return fail("Choose an empty folder or an existing Hoardline repository folder");
        }
        auto id = new_uuid_v4();
        if (!id) {
            return fail(std::move(id.error()));
        }
        vault.bucket = std::move(*id);
    }
    vault.endpoint = std::move(*folder);
    vault.available = true;
    return std::pair{std::move(vault), VaultCredentials{}};
}

Result<std::pair<ByosVault, VaultCredentials>> validate_bucket_vault(ByosVault vault, NewVault input) {
    auto url = parse_vault_endpoint(trim_unicode(input.endpoint));
    if (!url) {
        return fail(std::move(url.error()).context("Enter a valid endpoint URL, including https://"));
    }
    if (!url->host || url->host->empty() || !url->username.empty() || !url->password.empty() || url->query ||
        url->fragment || url->path != "/") {
        return fail("The endpoint must be a host URL with no path, login, or query");
    }
    // The host is compared in its serialized form, which is why the IPv6 entry in the list carries
    // brackets.
    const bool loopback = std::find(LOOPBACK_HOSTS.begin(), LOOPBACK_HOSTS.end(), *url->host) != LOOPBACK_HOSTS.end();
    if (url->scheme != "https" && !(url->scheme == "http" && input.provider == "minio" && loopback)) {
        return fail("Use HTTPS. Plain HTTP is allowed only for MinIO on this PC");
    }
    std::string bucket(trim_unicode(input.bucket));
    if (bucket.empty() || bucket.size() > BUCKET_LIMIT || !only(bucket, "-._")) {
        return fail("Enter a valid S3 bucket name");
    }
    std::string region(trim_unicode(input.region));
    if (region.empty() || region.size() > REGION_LIMIT || !only(region, "-")) {
        return fail("Enter the bucket region (R2 commonly uses auto)");
    }
    // Kept with its final "/" for the prefix hash; the row gets the form without it. Hashing the
    // shorter form would yield another prefix for the same bucket.
    const std::string serialized = url->serialize();
    std::string prefix;
    // Only a blank prefix is replaced by a generated one. "/backups/" becomes "backups/", while
    // "///" is not blank and fails in cleaned_prefix.
    if (std::string_view typed = trim_unicode(input.prefix); typed.empty()) {
        prefix = generated_vault_prefix(vault.owner_account, serialized, bucket);
    } else if (auto cleaned = cleaned_prefix(typed)) {
        prefix = *cleaned + "/";
    } else {
        return fail("Use a simple storage prefix with letters, numbers, dashes, or underscores");
    }
    if (trim_unicode(input.access_key_id).empty() || input.secret_access_key.empty()) {
        return fail("Enter both the access key ID and secret key");
    }
    std::string endpoint = serialized;
    while (!endpoint.empty() && endpoint.back() == '/') {
        endpoint.pop_back();
    }
    vault.endpoint = std::move(endpoint);
    vault.region = std::move(region);
    vault.bucket = std::move(bucket);
    vault.prefix = std::move(prefix);
    return std::pair{std::move(vault),
                     VaultCredentials{std::move(input.access_key_id), std::move(input.secret_access_key)}};
}

} // namespace

// The same owner, endpoint and bucket give the same prefix each time, so a change to the inputs,
// their order or the digit count would point a re-added vault at a different place.
std::string generated_vault_prefix(std::string_view owner, std::string_view serialized_endpoint,
                                   std::string_view bucket) {
    auto bytes = [](std::string_view text) {
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    };
    static constexpr std::uint8_t ZERO = 0;
    // Without the zero bytes, "ab" followed by "c" and "a" followed by "bc" would hash alike.
    auto digest = sha256({bytes(owner), {&ZERO, 1}, bytes(serialized_endpoint), {&ZERO, 1}, bytes(bucket)});
    return "hoardline/" + lower_hex(digest).substr(0, PREFIX_DIGITS) + "/";
}

Status remove_kopia_leftovers(const std::filesystem::path& folder) {
    if (folder_has_kopia_repository(folder)) {
        return {};
    }
    std::error_code error;
    // Paths are gathered first and removed after the listing, since it is unspecified whether an
    // open directory iterator notices deletions. It also means a failed listing removes nothing.
    std::vector<std::filesystem::path> left;
    for (std::filesystem::directory_iterator entries(folder, error);
         !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        std::error_code kind_error;
        const std::string name = entries->path().filename().native();
        if (name != KOPIA_SHARDS_FILE && is_kopia_leftover(name) &&
            std::filesystem::is_regular_file(entries->symlink_status(kind_error)) && !kind_error) {
            left.push_back(entries->path());
        }
    }
    if (error) {
        return fail(Error(error.message()).context("Could not read the selected folder"));
    }
    for (const auto& path : left) {
        // A file that has already gone makes remove return false without an error, which counts as
        // success here; a real error stops at that file and leaves the later ones.
        if (std::filesystem::remove(path, error); error) {
            return fail(Error(error.message()).context("Could not remove what an earlier add left in the folder"));
        }
    }
    return {};
}

Result<std::pair<ByosVault, VaultCredentials>> validate_new_vault(NewVault input, std::string owner) {
    std::string label(trim_unicode(input.label));
    // Measured after trimming, so a label of spaces alone has length 0 and is refused.
    const std::size_t length = code_points(label);
    if (length == 0 || length > LABEL_LIMIT) {
        return fail("Give this storage destination a name of up to 80 characters");
    }
    if (std::find(PROVIDERS.begin(), PROVIDERS.end(), input.provider) == PROVIDERS.end()) {
        return fail("Choose an external drive, S3, Backblaze B2, Cloudflare R2, or MinIO");
    }
    auto id = new_uuid_v4();
    if (!id) {
        return fail(std::move(id.error()));
    }
    // The provider is copied, not moved, because input.provider is read again below and in the
    // bucket branch. The empty fields are for the branches to fill; available stays unset for a
    // bucket.
    ByosVault vault{.id = std::move(*id),
                    .owner_account = std::move(owner),
                    .label = std::move(label),
                    .provider = input.provider,
                    .endpoint = {},
                    .region = {},
                    .bucket = {},
                    .prefix = {},
                    .created_at = format_rfc3339_utc(std::chrono::system_clock::now()),
                    .available = std::nullopt};
    if (input.provider == "filesystem") {
        return validate_drive_vault(std::move(vault), input);
    }
    return validate_bucket_vault(std::move(vault), std::move(input));
}

} // namespace hoardline
