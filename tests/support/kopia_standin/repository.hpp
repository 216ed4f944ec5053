#pragma once

#include "support/kopia_standin/files.hpp"
#include "support/kopia_standin/outcome.hpp"
#include "support/kopia_standin/output.hpp"

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline::kopia_standin {

using Json = nlohmann::ordered_json;

// A wrong password reads differently when connecting than when content is read with it.
enum class KeyUse { Connect, Read };

// File contents are objects named by the SHA-256 of their bytes; directory listings are objects too, named "k"
// followed by the SHA-256 of the listing.
struct ObjectRef {
    bool directory = false;
    std::string hash;
};

std::optional<ObjectRef> parse_object_id(std::string_view id);
inline std::string directory_object_id(const std::string& hash) {
    return "k" + hash;
}
bool is_snapshot_id(std::string_view id);

class Repository {
public:
    // Lays out a new repository in root (which exists) and keeps it locked exclusively.
    static Outcome<Repository> initialize(const fs::path& root, std::string_view password, const std::string& owner);
    static Outcome<Repository> open(const fs::path& root, std::string_view password, KeyUse use);

    // Held until the repository is dropped: shared for work that only adds or reads, exclusive for maintenance.
    Outcome<void> lock(bool exclusive);

    // Streams a descriptor into a content object; returns its hash. Identical content is kept once.
    Outcome<std::string> store_stream(int fd, Throttle& throttle, std::uint64_t& bytes_read);
    Outcome<std::string> store_bytes(std::string_view bytes);
    Outcome<UniqueFd> open_object(std::string_view hash) const;
    Outcome<std::string> read_object(std::string_view hash) const;
    Outcome<Json> read_listing(std::string_view hash) const;
    fs::path object_path(std::string_view hash) const;
    fs::path object_dir() const;
    fs::path temp_dir() const;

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
