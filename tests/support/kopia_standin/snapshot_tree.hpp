#pragma once

#include "support/kopia_standin/repository.hpp"

#include <cstdint>
#include <string>
#include <sys/stat.h>

namespace hoardline::kopia_standin {

struct TreeSummary {
    std::uint64_t size = 0;
    std::uint64_t files = 0;
    std::uint64_t dirs = 0;
    std::uint64_t symlinks = 0;
    std::string max_time;

    void add(const TreeSummary& child);
    Json to_json() const;
};

// Stores a file system tree in the repository, streaming every file, and gives back its directory entry.
class TreeWriter {
public:
    TreeWriter(Repository& repository, Throttle& throttle) : repository_(repository), throttle_(throttle) {}

    Outcome<Json> entry(const fs::path& path, const std::string& name, const struct stat& info, TreeSummary& summary);
    // A directory holding one file whose bytes come from a descriptor (standard input).
    Outcome<Json> stream_entry(int fd, const std::string& dir_name, const std::string& file_name, TreeSummary& summary,
                               std::uint64_t& bytes_read);

private:
    Outcome<Json> directory_entry(const fs::path& path, Json header, TreeSummary& summary);
    Outcome<Json> store_listing(Json header, const Json& entries, const TreeSummary& inside, TreeSummary& summary);

    Repository& repository_;
    Throttle& throttle_;
};

Json entry_header(const std::string& name, std::string_view type, const struct stat& info);

} // namespace hoardline::kopia_standin
