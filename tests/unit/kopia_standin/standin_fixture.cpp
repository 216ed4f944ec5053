#include "standin_fixture.hpp"

#include "support/kopia_standin/layout.hpp"
#include "support/testing/standin_log.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <sys/stat.h>

namespace hoardline::kopia_standin::testing {

// A derived fixture that overrides this must call it before any command, because env_ is empty
// until then. Cache, log and bucket root all lie under dir_, so tests do not share them.
void StandinTest::SetUp() {
    env_ = {{"KOPIA_PASSWORD", PASSWORD},
            {"KOPIA_CACHE_DIRECTORY", (dir_ / "config" / "cache").string()},
            {std::string(layout::LOG_ENV), (dir_ / "invocations.log").string()},
            {std::string(layout::S3_ROOT_ENV), s3_root().string()}};
}

std::vector<std::string> StandinTest::with_config(const std::vector<std::string>& args) const {
    // The option stands before the command words, so the same prefix suits every command.
    std::vector<std::string> full{"--config-file", config().string()};
    full.insert(full.end(), args.begin(), args.end());
    return full;
}

ProcessResult StandinTest::kopia(const std::vector<std::string>& args, std::string_view input) const {
    return run_standin(with_config(args), env_, input);
}

ProcessResult StandinTest::kopia_with(const Env& overrides, const std::vector<std::string>& args,
                                      std::string_view input) const {
    // Works on a copy, so the overrides last for this one run. They can add or replace a variable
    // but not remove one; kopia_in serves for that.
    Env env = env_;
    for (const auto& [name, value] : overrides) {
        env[name] = value;
    }
    return run_standin(with_config(args), env, input);
}

ProcessResult StandinTest::kopia_in(const Env& env, const std::vector<std::string>& args) const {
    return run_standin(with_config(args), env);
}

void StandinTest::create_repository() const {
    ProcessResult r = kopia({"repository", "create", "filesystem", "--path=" + repo().string()});
    // ASSERT leaves only this function. A caller that must not go on wraps the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

Json StandinTest::snapshot(const fs::path& source, const std::vector<std::string>& extra) const {
    std::vector<std::string> args{"snapshot", "create", source.string(), "--json", "--no-progress"};
    args.insert(args.end(), extra.begin(), extra.end());
    ProcessResult r = kopia(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Without exceptions, broken output becomes a discarded value, which the next check reports
    // together with the text. EXPECT is used because ASSERT cannot stand in a function that
    // returns a value.
    Json value = Json::parse(r.out, nullptr, false);
    EXPECT_TRUE(value.is_object()) << r.out;
    return value;
}

std::vector<Json> StandinTest::list_snapshots() const {
    ProcessResult r = kopia({"snapshot", "list", "--all", "--json"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    Json value = Json::parse(r.out, nullptr, false);
    EXPECT_TRUE(value.is_array()) << r.out;
    // Converting anything but an array would throw, so a failed listing is returned as empty after
    // it has been reported.
    return value.is_array() ? value.get<std::vector<Json>>() : std::vector<Json>{};
}

void StandinTest::make_bucket(const std::string& endpoint, const std::string& bucket, const std::string& key_id,
                              const std::string& secret) const {
    // A bucket is the folder endpoint/bucket below the root named in env_. Its key file holds one
    // line: key ID, space, secret.
    fs::path dir = s3_root() / endpoint / bucket;
    fs::create_directories(dir);
    write_file(dir / std::string(layout::BUCKET_KEYS_FILE), key_id + " " + secret + "\n");
}

std::vector<Json> StandinTest::log_records() const {
    // This must stay the path that SetUp passes in the log variable.
    return hoardline::test_support::invocation_log_records(dir_ / "invocations.log");
}

void write_file(const fs::path& path, std::string_view content, mode_t mode) {
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the content is on file
    // before a mode such as 0400 takes effect. Existing content is replaced.
    std::ofstream(path, std::ios::binary) << content;
    // Setting the mode explicitly makes it exact, whatever the process's umask is.
    fs::permissions(path, static_cast<fs::perms>(mode));
}

void write_patterned_file(const fs::path& path, std::size_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::string block(std::size_t{64} * 1024, '\0');
    for (std::size_t offset = 0; offset < size; offset += block.size()) {
        for (std::size_t i = 0; i < block.size(); ++i) {
            // The byte depends on the offset in the file, not in the block, so neighbouring blocks
            // differ. Offset 0 gives 0; offset 1 gives 2654435761 >> 13 = 324027, whose low byte
            // is 187.
            block[i] = static_cast<char>(((offset + i) * 2654435761u) >> 13);
        }
        // The last block is cut to the size: 100000 bytes are written as 65536 and then 34464.
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - offset)));
    }
}

namespace {

// Compares in pieces of 1 MiB, so large files are not held in memory whole.
bool same_bytes(const fs::path& a, const fs::path& b) {
    std::ifstream left(a, std::ios::binary);
    std::ifstream right(b, std::ios::binary);
    std::string x(1 << 20, '\0');
    std::string y(1 << 20, '\0');
    while (left && right) {
        left.read(x.data(), static_cast<std::streamsize>(x.size()));
        right.read(y.data(), static_cast<std::streamsize>(y.size()));
        // gcount is the length really read. The last read is short and leaves old bytes behind it
        // in the buffer, which must not be compared.
        if (left.gcount() != right.gcount() || x.compare(0, left.gcount(), y, 0, right.gcount()) != 0) {
            return false;
        }
    }
    // A file that could not be opened or read fails without reaching its end, so it counts as
    // different.
    return left.eof() && right.eof();
}

} // namespace

// Walks both trees together. A failed ASSERT ends only the current level, and the caller's loop
// goes on with the next name.
void expect_same_tree(const fs::path& expected, const fs::path& actual) {
    // lstat describes a link itself, so a link is never taken for its target. The mode includes
    // the file type, which makes the branches below valid for both sides.
    struct stat want {};
    struct stat got {};
    ASSERT_EQ(::lstat(expected.c_str(), &want), 0) << expected;
    ASSERT_EQ(::lstat(actual.c_str(), &got), 0) << actual;
    ASSERT_EQ(want.st_mode, got.st_mode) << actual;
    if (S_ISLNK(want.st_mode)) {
        EXPECT_EQ(fs::read_symlink(expected), fs::read_symlink(actual)) << actual;
    } else if (S_ISREG(want.st_mode)) {
        EXPECT_EQ(want.st_size, got.st_size) << actual;
        EXPECT_TRUE(same_bytes(expected, actual)) << actual;
        // Modification times are compared for regular files only, and in whole seconds.
        EXPECT_EQ(want.st_mtim.tv_sec, got.st_mtim.tv_sec) << actual;
    } else if (S_ISDIR(want.st_mode)) {
        std::vector<std::string> want_names;
        std::vector<std::string> got_names;
        for (const auto& e : fs::directory_iterator(expected)) {
            want_names.push_back(e.path().filename().string());
        }
        for (const auto& e : fs::directory_iterator(actual)) {
            got_names.push_back(e.path().filename().string());
        }
        // Directory iteration has no fixed order. Equal name lists also ensure that each name
        // below exists on both sides.
        std::ranges::sort(want_names);
        std::ranges::sort(got_names);
        ASSERT_EQ(want_names, got_names) << actual;
        for (const std::string& name : want_names) {
            expect_same_tree(expected / name, actual / name);
        }
    }
}

std::size_t count_files(const fs::path& dir) {
    std::size_t count = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        // Folders are walked but not counted, so the folders that group objects by hash do not
        // change the number.
        count += e.is_regular_file() ? 1 : 0;
    }
    return count;
}

} // namespace hoardline::kopia_standin::testing
