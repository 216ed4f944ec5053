#pragma once

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace hoardline::testing_support {

// A fresh folder per test, removed afterwards unless the test failed (then it is kept for a look).
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "hoardline-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ec;
        if (::testing::Test::HasFailure()) {
            std::fprintf(stderr, "kept %s\n", path_.c_str());
        } else {
            std::filesystem::remove_all(path_, ec);
        }
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace hoardline::testing_support
