#pragma once

// What the benchmark programs share: a work folder of the process's own, removed when it ends, with fresh
// folders in it; earlier writes settled before a timed step; a throwaway MariaDB server with one table `bulk`.

#include "support/mariadb/mariadb_server.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unistd.h>

namespace hoardline::bench {

// Removed with everything below it when the process ends.
struct WorkFolder {
    explicit WorkFolder(std::string_view name)
        : path(std::filesystem::temp_directory_path() / fmt::format("{}-{}", name, ::getpid())) {
        std::filesystem::create_directories(path);
    }
    ~WorkFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    std::filesystem::path path;
};

inline void remove_quietly(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// A new folder `name-N` in `work`.
inline std::filesystem::path fresh_folder(const WorkFolder& work, std::string_view name) {
    static int made = 0;
    const std::filesystem::path folder = work.path / fmt::format("{}-{}", name, ++made);
    std::filesystem::create_directories(folder);
    return folder;
}

// What an earlier step wrote goes to disk before the clock starts, so that no step pays for another's write-back.
inline void settle_writes() {
    ::sync();
}

// `files` files of `file_bytes` random bytes each, a hundred to a folder, under `root`: neither side of a
// benchmark can deduplicate or compress its way out of the work. The same bytes on every call.
inline void write_random_files(const std::filesystem::path& root, std::size_t files, std::size_t file_bytes) {
    constexpr std::size_t FILES_PER_FOLDER = 100;
    std::mt19937_64 random(20261216);
    std::string bytes(file_bytes, '\0');
    for (std::size_t n = 0; n < files; ++n) {
        const std::filesystem::path folder = root / fmt::format("d{:04}", n / FILES_PER_FOLDER);
        std::filesystem::create_directories(folder);
        auto* words = reinterpret_cast<std::uint64_t*>(bytes.data());
        for (std::size_t i = 0; i < bytes.size() / sizeof(std::uint64_t); ++i) {
            words[i] = random();
        }
        std::ofstream(folder / fmt::format("f{:06}.bin", n), std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
}

// One MariaDB server for the process, with an empty table `bulk (id, payload)`; the process ends when it cannot
// start.
inline test_support::MariadbServer& bulk_server() {
    static std::unique_ptr<test_support::MariadbServer> started = [] {
        auto made = test_support::MariadbServer::start();
        if (!made) {
            fmt::print(stderr, "MariaDB did not start: {}\n", made.error().full_text());
            std::exit(1);
        }
        auto table = (*made)->query("CREATE TABLE bulk (id BIGINT AUTO_INCREMENT PRIMARY KEY, payload TEXT NOT NULL)");
        if (!table) {
            fmt::print(stderr, "The table did not come: {}\n", table.error().full_text());
            std::exit(1);
        }
        return std::move(*made);
    }();
    return *started;
}

} // namespace hoardline::bench
