#pragma once

#include "support/kopia_standin/repository.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace hoardline::kopia_standin {

struct TreeSummary {
    std::uint64_t size = 0;
    std::uint64_t files = 0;
    std::uint64_t dirs = 0;
    std::uint64_t symlinks = 0;
    std::string max_time;
    // Entries that could not be read: the tool counts them, keeps the first few and leaves them out.
    std::uint64_t failed = 0;
    Json errors = Json::array();

    void add(const TreeSummary& child);
    void fail(std::string relative_path, std::string error);
    Json to_json() const;
};

// The error number of a file or folder the tool cannot open to store, if it cannot.
std::optional<int> read_error(const fs::path& path, const struct stat& info);
// A system error as the tool words it: Go's texts are lower case ("permission denied").
std::string tool_errno_text(int error);

// Stores a file system tree in the repository, streaming every file, and gives back its directory entry.
class TreeWriter {
public:
    // `root` is the source being stored; failed entries are named relative to it.
    TreeWriter(Repository& repository, Throttle& throttle, fs::path root = {})
        : repository_(repository), throttle_(throttle), root_(std::move(root)) {}

    Outcome<Json> entry(const fs::path& path, const std::string& name, const struct stat& info, TreeSummary& summary);
    // A directory holding one file whose bytes come from a descriptor (standard input).
    Outcome<Json> stream_entry(int fd, const std::string& dir_name, const std::string& file_name, TreeSummary& summary,
                               std::uint64_t& bytes_read);

private:
    Outcome<Json> directory_entry(const fs::path& path, Json header, TreeSummary& summary);
    Outcome<Json> store_listing(Json header, const Json& entries, const TreeSummary& inside, TreeSummary& summary);

    Repository& repository_;
    Throttle& throttle_;
    fs::path root_;
};

Json entry_header(const std::string& name, std::string_view type, const struct stat& info);

} // namespace hoardline::kopia_standin
