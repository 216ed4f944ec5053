#pragma once

#include "common/error.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace hoardline::testhost {

// The page's files on disk, served the way the program's asset scheme serves its embedded table, but
// never anything outside the folder: no ".." segment, no symbolic link that leads out of it.
class PageFolder {
public:
    enum class Outcome { Found, Outside, Missing };
    struct LookUp {
        Outcome outcome = Outcome::Missing;
        std::filesystem::path file; // canonical, when found
    };

    // The folder must exist; it is kept in its canonical form.
    static Result<PageFolder> open(const std::filesystem::path& root);

    // The file for a decoded URL path: P, else P.html, else P/index.html, else index.html.
    LookUp look_up(std::string_view url_path) const;

    const std::filesystem::path& root() const noexcept { return root_; }

private:
    explicit PageFolder(std::filesystem::path root) : root_(std::move(root)) {}
    LookUp candidate(const std::filesystem::path& relative) const;

    std::filesystem::path root_;
};

Result<std::string> read_page_file(const std::filesystem::path& file);

} // namespace hoardline::testhost
