/*
 * Keeps a repository as plain files under one root: contents named by their SHA-256, snapshot
 * manifests as one JSON file per ID, and single JSON files for format, policy and maintenance.
 * Opening checks the password against the verifier in the format file but takes no lock; a caller
 * that needs one calls lock() afterwards. Streams are cut into fixed-size chunks and, when there
 * is more than one, tied together by an index content that reading follows again. Writers go
 * through write_file_atomic, and expected failures come back as an Outcome.
 */
#include "support/kopia_standin/repository.hpp"

#include "support/kopia_standin/crypto.hpp"
#include "support/kopia_standin/layout.hpp"
#include "support/kopia_standin/time_text.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <tuple>
#include <unistd.h>

namespace hoardline::kopia_standin {
namespace {

// Used for new repositories; open() takes the count from the format file, so a change here leaves
// existing ones readable.
constexpr unsigned KEY_ITERATIONS = 10000;

fs::path in(const fs::path& root, std::string_view name) {
    return root / std::string(name);
}

// Replaces invalid UTF-8, which would otherwise make the JSON library throw.
std::string dump(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// A file not yet saved reads as an empty object, so callers can edit and save it without a special
// case; a file that exists but cannot be read is still an error.
Outcome<Json> read_optional_json(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        return Json::object();
    }
    return read_json_file(path);
}

} // namespace

// Three forms are accepted: "k" and a hash for a folder, "Ix" and a hash for a chunked file, and
// the bare hash for a file of one content. The prefix is stripped, so ref.hash can go straight to
// object_path().
std::optional<ObjectRef> parse_object_id(std::string_view id) {
    ObjectRef ref;
    if (id.starts_with('k')) {
        ref.directory = true;
        id.remove_prefix(1);
    } else if (id.starts_with("Ix")) {
        ref.indirect = true;
        id.remove_prefix(2);
    }
    if (!is_lower_hex(id, 64)) {
        return std::nullopt;
    }
    ref.hash = std::string(id);
    return ref;
}

bool is_snapshot_id(std::string_view id) {
    return is_lower_hex(id, 32);
}

Outcome<Repository> Repository::initialize(const fs::path& root, std::string_view password, const std::string& owner) {
    Repository repo(root);
    // The lock comes before the existence check, so of two runs creating in the same root the
    // second waits and then finds the first one's format file. The lock file lives in root, which
    // is why root must exist already.
    if (auto locked = repo.lock(true); !locked) {
        return std::unexpected(locked.error());
    }
    if (exists(root)) {
        return failure("unable to get repository storage: found existing data in storage location");
    }
    for (std::string_view dir : {layout::BLOB_DIR, layout::SNAPSHOT_DIR, layout::TEMP_DIR}) {
        if (auto made = make_dirs(in(root, dir)); !made) {
            return std::unexpected(made.error());
        }
    }
    if (auto saved = repo.save_maintenance(Json{{"owner", owner}}); !saved) {
        return std::unexpected(saved.error());
    }
    std::string unique_id = random_hex(16);
    std::string salt = random_hex(16);
    Json format{
        {"formatVersion", 1},
        {"uniqueID", unique_id},
        {"keyDerivation", {{"algorithm", "pbkdf2-hmac-sha256"}, {"iterations", KEY_ITERATIONS}, {"salt", salt}}},
        {"keyVerifier", key_verifier(password, salt, KEY_ITERATIONS, unique_id)}};
    // The format file goes last: its presence is what makes the folder a repository.
    if (auto written = write_file_atomic(in(root, layout::FORMAT_FILE), dump(format)); !written) {
        return std::unexpected(written.error());
    }
    // The lock travels with the returned object, so the caller goes on holding it exclusively.
    return repo;
}

bool Repository::exists(const fs::path& root) {
    std::error_code ec;
    return fs::exists(in(root, layout::FORMAT_FILE), ec);
}

Outcome<Repository> Repository::open(const fs::path& root, std::string_view password) {
    fs::path format_path = in(root, layout::FORMAT_FILE);
    std::error_code ec;
    if (!fs::exists(format_path, ec)) {
        return failure("unable to create format manager: unable to read format blob: BLOB not found");
    }
    auto format = read_json_file(format_path);
    if (!format) {
        return std::unexpected(format.error());
    }
    std::string expected;
    std::string actual;
    // at() and get() throw on a missing field or a wrong type; the catch turns a damaged format
    // file into an ordinary failure.
    try {
        const Json& derivation = format->at("keyDerivation");
        expected = format->at("keyVerifier").get<std::string>();
        actual = key_verifier(password, derivation.at("salt").get<std::string>(),
                              derivation.at("iterations").get<unsigned>(), format->at("uniqueID").get<std::string>());
    } catch (const nlohmann::json::exception& e) {
        return failure(fmt::format("unable to read format blob: {}", e.what()));
    }
    // The password is not stored: the verifier is derived again from the given password with the
    // stored salt, count and unique ID, and the two are compared.
    if (!equal_in_constant_time(expected, actual)) {
        return failure("unable to create format manager: invalid repository password");
    }
    return Repository(root);
}

Outcome<void> Repository::lock(bool exclusive) {
    fs::path path = in(root_, layout::LOCK_FILE);
    // Close-on-exec matters because a program started from here would otherwise inherit the
    // descriptor and keep the lock alive after this run has let go.
    lock_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!lock_) {
        return std::unexpected(path_failure("unable to open lock", path, errno));
    }
    // Blocks until conflicting holders are gone; a signal that interrupts the wait just starts it
    // again.
    while (::flock(lock_.get(), exclusive ? LOCK_EX : LOCK_SH) != 0) {
        if (errno != EINTR) {
            return std::unexpected(path_failure("unable to lock", path, errno));
        }
    }
    return {};
}

fs::path Repository::object_dir() const {
    return in(root_, layout::BLOB_DIR);
}

fs::path Repository::temp_dir() const {
    return in(root_, layout::TEMP_DIR);
}

fs::path Repository::snapshot_dir() const {
    return in(root_, layout::SNAPSHOT_DIR);
}

fs::path Repository::object_path(std::string_view hash) const {
    // Contents are spread over subfolders by the first two characters of the hash, so "ab12…" lies
    // in "ab/ab12…".
    return object_dir() / std::string(hash.substr(0, 2)) / std::string(hash);
}

// With a chunk size of C, a stream of 2.5 C gives entries at offsets 0, C and 2C with lengths C, C
// and C/2, plus the index. bytes_read is added to, not reset, and counts what was read even when a
// later step fails.
Outcome<std::string> Repository::store_stream(int fd, Throttle& throttle, std::uint64_t& bytes_read) {
    std::vector<char> chunk(layout::OBJECT_CHUNK_SIZE);
    Json entries = Json::array();
    std::uint64_t offset = 0;
    for (;;) {
        std::size_t filled = 0;
        // A pipe may hand over less than asked for, so reads are gathered until the chunk is full.
        // Otherwise the chunk borders, and with them the hashes, would depend on how the data
        // arrived, and equal streams would not share contents.
        while (filled < chunk.size()) {
            auto n = read_some(fd, chunk.data() + filled, chunk.size() - filled);
            if (!n) {
                return std::unexpected(n.error());
            }
            if (*n == 0) {
                break;
            }
            filled += *n;
            bytes_read += *n;
            throttle.account(*n);
        }
        // A stream that ends exactly on a chunk border shows up as an empty last round, which must
        // not add an entry. An empty stream has no entries yet, so it passes on and is stored as
        // one empty content.
        if (filled == 0 && !entries.empty()) {
            break;
        }
        auto hash = store_bytes(std::string_view(chunk.data(), filled));
        if (!hash) {
            return hash;
        }
        entries.push_back(Json{{"s", offset}, {"l", filled}, {"o", *hash}});
        offset += filled;
        if (filled < chunk.size()) {
            break;
        }
    }
    // A single chunk needs no index: its own hash is the object ID.
    if (entries.size() == 1) {
        return entries[0]["o"].get<std::string>();
    }
    auto index = store_bytes(Json{{"stream", "kopia:indirect"}, {"entries", entries}}.dump());
    if (!index) {
        return index;
    }
    return "Ix" + *index;
}

Outcome<std::string> Repository::store_bytes(std::string_view bytes) {
    std::string id = sha256_hex(bytes);
    fs::path target = object_path(id);
    std::error_code ec;
    // An existing file is taken as complete without reading it, so contents must appear under
    // their final name only once fully written.
    if (fs::exists(target, ec)) {
        return id;
    }
    if (auto made = make_dirs(target.parent_path()); !made) {
        return std::unexpected(made.error());
    }
    if (auto written = write_file_atomic(target, bytes); !written) {
        return std::unexpected(written.error());
    }
    return id;
}

Outcome<UniqueFd> Repository::open_object(std::string_view hash) const {
    fs::path path = object_path(hash);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return failure(fmt::format("error getting object {}: {}", hash,
                                   errno == ENOENT ? std::string("object not found") : errno_text(errno)));
    }
    return fd;
}

// The open is there for its error text: a missing content is reported as "object not found" before
// the file is read by path.
Outcome<std::string> Repository::read_object(std::string_view hash) const {
    auto fd = open_object(hash);
    if (!fd) {
        return std::unexpected(fd.error());
    }
    return read_small_file(object_path(hash));
}

namespace {

// The chunk names of an index content, in order.
Outcome<std::vector<std::string>> index_chunks(const Repository& repository, std::string_view hash) {
    auto text = repository.read_object(hash);
    if (!text) {
        return std::unexpected(text.error());
    }
    // With exceptions off, broken JSON comes back as a discarded value, which the check below
    // rejects like a wrong shape.
    Json index = Json::parse(*text, nullptr, false);
    std::vector<std::string> chunks;
    if (index.is_discarded() || !index.is_object() || index.value("stream", "") != "kopia:indirect" ||
        !index.contains("entries") || !index["entries"].is_array()) {
        return failure(fmt::format("invalid indirect object Ix{}", hash));
    }
    for (const Json& entry : index["entries"]) {
        std::string chunk = entry.is_object() ? entry.value("o", "") : "";
        // The names become file paths, so anything but a hash fails the whole index; an entry that
        // is no object turns into an empty name and fails here as well.
        if (!is_lower_hex(chunk, 64)) {
            return failure(fmt::format("invalid indirect object Ix{}", hash));
        }
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

} // namespace

Outcome<void> Repository::read_file_object(const ObjectRef& ref, const ByteSink& sink) const {
    // A plain object is treated as a list of one chunk, so the loop below serves both kinds.
    auto chunks = ref.indirect ? index_chunks(*this, ref.hash) : Outcome<std::vector<std::string>>({ref.hash});
    if (!chunks) {
        return std::unexpected(chunks.error());
    }
    std::vector<char> buffer(layout::OBJECT_CHUNK_SIZE);
    for (const std::string& chunk : *chunks) {
        auto fd = open_object(chunk);
        if (!fd) {
            return std::unexpected(fd.error());
        }
        for (;;) {
            auto n = read_some(fd->get(), buffer.data(), buffer.size());
            if (!n) {
                return std::unexpected(n.error());
            }
            if (*n == 0) {
                break;
            }
            // The view points into the reused buffer, so a sink has to copy what it wants to keep.
            // A sink's failure stops the reading at once.
            if (auto taken = sink(std::string_view(buffer.data(), *n)); !taken) {
                return taken;
            }
        }
    }
    return {};
}

// The index's own hash comes first, so a file of two chunks gives three names. Chunks with equal
// bytes appear once per position; the list is not made unique.
Outcome<std::vector<std::string>> Repository::object_contents(const ObjectRef& ref) const {
    if (!ref.indirect) {
        return std::vector<std::string>{ref.hash};
    }
    auto chunks = index_chunks(*this, ref.hash);
    if (chunks) {
        chunks->insert(chunks->begin(), ref.hash);
    }
    return chunks;
}

Outcome<Json> Repository::read_listing(std::string_view hash) const {
    auto text = read_object(hash);
    if (!text) {
        return std::unexpected(text.error());
    }
    // Checks the outer shape only: "entries" is an array, but what each entry holds is left to the
    // caller.
    Json listing = Json::parse(*text, nullptr, false);
    if (listing.is_discarded() || !listing.is_object() || !listing.contains("entries") ||
        !listing["entries"].is_array()) {
        return failure(fmt::format("object k{} is not a directory", hash));
    }
    return listing;
}

Outcome<std::vector<Json>> Repository::snapshots() const {
    std::vector<Json> manifests;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(in(root_, layout::SNAPSHOT_DIR), ec)) {
        if (entry.path().extension() != ".json") {
            continue;
        }
        auto manifest = read_json_file(entry.path());
        if (!manifest) {
            // Deleted by another run since the listing: Kopia's manifest index simply no longer has it.
            if (std::error_code gone; !fs::exists(entry.path(), gone) && !gone) {
                continue;
            }
            return std::unexpected(manifest.error());
        }
        manifests.push_back(std::move(*manifest));
    }
    // If the folder cannot be opened the loop runs zero times, and ec is what tells that from a
    // repository without snapshots.
    if (ec) {
        return failure(fmt::format("unable to list snapshots: {}", ec.message()));
    }
    // By the times themselves: their texts drop trailing zeros of the fraction and do not sort.
    auto instant = [](const Json& manifest, const char* key) {
        // A missing or unreadable time counts as 0 and so sorts to the front.
        auto time = parse_rfc3339(manifest.value(key, ""));
        return time ? std::pair{time->tv_sec, time->tv_nsec} : std::pair<time_t, long>{0, 0};
    };
    // As text "10:00:00.5Z" would come before "10:00:00Z", because '.' is below 'Z', though it is
    // half a second later. The ID breaks ties, so the order does not depend on how the folder
    // lists its files.
    std::ranges::sort(manifests, [&](const Json& a, const Json& b) {
        return std::tuple(instant(a, "startTime"), instant(a, "endTime"), a.value("id", "")) <
               std::tuple(instant(b, "startTime"), instant(b, "endTime"), b.value("id", ""));
    });
    return manifests;
}

Outcome<std::optional<Json>> Repository::find_snapshot(std::string_view id) const {
    fs::path path = in(root_, layout::SNAPSHOT_DIR) / (std::string(id) + ".json");
    std::error_code ec;
    // The ID is checked before the disk is touched, because it is part of the path. A malformed ID
    // is simply not found, not an error.
    if (!is_snapshot_id(id) || !fs::exists(path, ec)) {
        return std::optional<Json>();
    }
    auto manifest = read_json_file(path);
    if (!manifest) {
        return std::unexpected(manifest.error());
    }
    return std::optional<Json>(std::move(*manifest));
}

Outcome<void> Repository::save_snapshot(const Json& manifest) {
    // The manifest must carry a string "id", or this throws; saving under an existing ID replaces
    // that manifest.
    std::string id = manifest.at("id").get<std::string>();
    return write_file_atomic(in(root_, layout::SNAPSHOT_DIR) / (id + ".json"), dump(manifest));
}

Outcome<bool> Repository::delete_snapshot(std::string_view id) {
    if (!is_snapshot_id(id)) {
        return false;
    }
    fs::path path = in(root_, layout::SNAPSHOT_DIR) / (std::string(id) + ".json");
    // Deletes without looking first, so when two runs delete the same snapshot one gets true and
    // the other false, and neither fails.
    if (::unlink(path.c_str()) != 0) {
        if (errno == ENOENT) {
            return false;
        }
        return std::unexpected(path_failure("unable to delete", path, errno));
    }
    return true;
}

Outcome<Json> Repository::policy() const {
    return read_optional_json(in(root_, layout::POLICY_FILE));
}

// Replaces the whole document, so a caller changing one value has to read, edit and save all of
// it.
Outcome<void> Repository::save_policy(const Json& policy) {
    return write_file_atomic(in(root_, layout::POLICY_FILE), dump(policy));
}

Outcome<Json> Repository::maintenance() const {
    return read_optional_json(in(root_, layout::MAINTENANCE_FILE));
}

Outcome<void> Repository::save_maintenance(const Json& maintenance) {
    return write_file_atomic(in(root_, layout::MAINTENANCE_FILE), dump(maintenance));
}

} // namespace hoardline::kopia_standin
