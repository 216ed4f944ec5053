#pragma once

#include "support/kopia_standin/files.hpp"
#include "support/kopia_standin/outcome.hpp"
#include "support/kopia_standin/output.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline::kopia_standin {

using Json = nlohmann::ordered_json;

// Contents are named by the SHA-256 of their bytes. A file object is one content, or, above the chunk size, an
// index content listing its chunks ("I" and the index's name); directory listings are contents named "k" and
// the SHA-256 of the listing.
struct ObjectRef {
    bool directory = false;
    bool indirect = false;
    std::string hash;
};

std::optional<ObjectRef> parse_object_id(std::string_view id);
inline std::string directory_object_id(const std::string& hash) {
    return "k" + hash;
}
bool is_snapshot_id(std::string_view id);

// Receives an object's bytes piece by piece.
using ByteSink = std::function<Outcome<void>(std::string_view)>;

class Repository {
public:
    // Lays out a new repository in root (which exists) and keeps it locked exclusively.
    static Outcome<Repository> initialize(const fs::path& root, std::string_view password, const std::string& owner);
    // True when root holds a repository's format blob.
    static bool exists(const fs::path& root);
    // A wrong password fails with the format manager's "invalid repository password".
    static Outcome<Repository> open(const fs::path& root, std::string_view password);

    // Held until the repository is dropped: shared for work that only adds or reads, exclusive for maintenance.
    Outcome<void> lock(bool exclusive);

    // Streams a descriptor into a file object, chunked above the chunk size; returns its object ID. Identical
    // contents are kept once.
    Outcome<std::string> store_stream(int fd, Throttle& throttle, std::uint64_t& bytes_read);
    // One content; returns its name.
    Outcome<std::string> store_bytes(std::string_view bytes);
    Outcome<UniqueFd> open_object(std::string_view hash) const;
    Outcome<std::string> read_object(std::string_view hash) const;
    // A file object's bytes in order, through every chunk of an indirect one.
    Outcome<void> read_file_object(const ObjectRef& ref, const ByteSink& sink) const;
    // The contents an object is made of: itself, and for an indirect object every chunk too.
    Outcome<std::vector<std::string>> object_contents(const ObjectRef& ref) const;
    Outcome<Json> read_listing(std::string_view hash) const;
    fs::path object_path(std::string_view hash) const;
    fs::path object_dir() const;
    fs::path temp_dir() const;
    fs::path snapshot_dir() const;

    // Snapshot manifests, oldest first.
    Outcome<std::vector<Json>> snapshots() const;
    Outcome<std::optional<Json>> find_snapshot(std::string_view id) const;
    Outcome<void> save_snapshot(const Json& manifest);
    Outcome<bool> delete_snapshot(std::string_view id);

    Outcome<Json> policy() const;
    Outcome<void> save_policy(const Json& policy);
    Outcome<Json> maintenance() const;
    Outcome<void> save_maintenance(const Json& maintenance);

private:
    explicit Repository(fs::path root) : root_(std::move(root)) {}

    fs::path root_;
    UniqueFd lock_;
};

} // namespace hoardline::kopia_standin
