#pragma once

#include "standin_process.hpp"
#include "support/testing/temp_folder.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/types.h>
#include <vector>

namespace hoardline::kopia_standin::testing {

namespace fs = std::filesystem;
using Json = nlohmann::json;

inline constexpr const char* PASSWORD = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A temporary folder per test (kept when the test fails), a connection file in it, and the tool's variables.
class StandinTest : public ::testing::Test {
protected:
    void SetUp() override;

    fs::path config() const { return dir_ / "config" / "repository.config"; }
    fs::path repo() const { return dir_ / "repo"; }
    fs::path s3_root() const { return dir_ / "s3"; }

    // The stand-in with "--config-file" and the connection file first.
    ProcessResult kopia(const std::vector<std::string>& args, std::string_view input = {}) const;
    ProcessResult kopia_with(const Env& overrides, const std::vector<std::string>& args,
                             std::string_view input = {}) const;
    // With exactly this environment (to leave a variable out).
    ProcessResult kopia_in(const Env& env, const std::vector<std::string>& args) const;
    std::vector<std::string> with_config(const std::vector<std::string>& args) const;

    void create_repository() const;
    // Creates a snapshot of one path and returns its JSON object.
    Json snapshot(const fs::path& source, const std::vector<std::string>& extra = {}) const;
    std::vector<Json> list_snapshots() const;
    // The bucket folder with the one key pair it accepts.
    void make_bucket(const std::string& endpoint, const std::string& bucket, const std::string& key_id,
                     const std::string& secret) const;
    std::vector<Json> log_records() const;

    hoardline::test_support::TempFolder folder_;
    const fs::path& dir_ = folder_.path();
    Env env_;
};

void write_file(const fs::path& path, std::string_view content, mode_t mode = 0644);
// A large file written in pieces, its bytes varying with the offset.
void write_patterned_file(const fs::path& path, std::size_t size);
// Same entries, types, modes, link targets and bytes; differences are reported as test failures.
void expect_same_tree(const fs::path& expected, const fs::path& actual);
std::size_t count_files(const fs::path& dir);

} // namespace hoardline::kopia_standin::testing
