/*
 * Checks where the data folder is looked for and how folders and files in it are created with
 * private modes. The path tests set XDG_DATA_HOME and HOME through ScopedEnv, which undoes the
 * change when it leaves scope. The creation tests work in a temporary folder and read the
 * resulting permission bits back with mode_of(). One test joins the two halves by creating the
 * fallback path below a temporary working directory.
 */
#include "platform/data_dir.hpp"
#include "support/testing/temp_folder.hpp"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace hoardline {
namespace {

using test_support::TempFolder;

// Sets or clears one environment variable for the test and restores it afterwards.
class ScopedEnv {
public:
    // A null value clears the variable. The old value is copied before the change, because setenv
    // may invalidate the pointer that getenv returned.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Kept as a bare pointer, so the name must outlive the object; the callers here pass literals.
    const char* name_;
    // Without a value when the variable was not set, so that the destructor clears it again.
    std::optional<std::string> old_;
};

// A null pointer in either variable field means that the variable is unset for the case.
struct EnvCase {
    const char* name;
    const char* xdg_data_home;
    const char* home;
    const char* expected;
};

class AppDataDir : public ::testing::TestWithParam<EnvCase> {};

TEST_P(AppDataDir, FollowsTheXdgRules) {
    ScopedEnv xdg("XDG_DATA_HOME", GetParam().xdg_data_home);
    ScopedEnv home("HOME", GetParam().home);
    // Paths compare element by element without being resolved, so "./Hoardline" would not equal
    // "Hoardline".
    EXPECT_EQ(app_data_dir(), std::filesystem::path(GetParam().expected));
}

// A relative XDG_DATA_HOME such as data/x is passed over in favour of HOME. With HOME missing or
// relative too, the working directory is the last resort.
INSTANTIATE_TEST_SUITE_P(Cases, AppDataDir,
                         ::testing::Values(EnvCase{"XdgDataHome", "/data/x", "/home/u", "/data/x/Hoardline"},
                                           EnvCase{"RelativeXdgIgnored", "data/x", "/home/u",
                                                   "/home/u/.local/share/Hoardline"},
                                           EnvCase{"EmptyXdgIgnored", "", "/home/u", "/home/u/.local/share/Hoardline"},
                                           EnvCase{"NoHome", nullptr, nullptr, "./Hoardline"},
                                           EnvCase{"RelativeHome", nullptr, "u", "./Hoardline"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Keeps the nine permission bits and drops the file type. stat follows links, so for a link this
// is the mode of its target.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

TEST(CreateDataDir, CreatesMissingLevelsPrivateAndLeavesExistingOnes) {
    TempFolder temp;
    std::filesystem::create_directory(temp.path() / "shared");
    // Set explicitly, since the mode given by create_directory depends on the umask.
    std::filesystem::permissions(temp.path() / "shared", std::filesystem::perms(0755));
    auto dir = temp.path() / "shared" / "share" / "Hoardline";
    ASSERT_TRUE(create_data_dir(dir));
    EXPECT_EQ(mode_of(temp.path() / "shared"), 0755u);
    EXPECT_EQ(mode_of(temp.path() / "shared" / "share"), 0700u);
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_TRUE(create_data_dir(dir)) << "an existing folder is fine";
    std::filesystem::permissions(dir, std::filesystem::perms(0775));
    ASSERT_TRUE(create_data_dir(dir));
    EXPECT_EQ(mode_of(dir), 0700u) << "an existing folder of the user's is tightened";
    EXPECT_EQ(mode_of(temp.path() / "shared"), 0755u) << "its parents are not";
}

TEST(MakePrivateFile, CreatesOrTightensWithoutFollowingLinks) {
    TempFolder temp;
    const auto made = temp.path() / "made";
    ASSERT_TRUE(make_private_file(made, true));
    EXPECT_EQ(mode_of(made), 0600u);
    // With false, a missing file counts as success.
    ASSERT_TRUE(make_private_file(temp.path() / "absent", false));
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "absent")) << "not created unless asked";

    std::filesystem::permissions(made, std::filesystem::perms(0644));
    ASSERT_TRUE(make_private_file(made, false));
    EXPECT_EQ(mode_of(made), 0600u);

    std::ofstream(temp.path() / "target") << "x";
    std::filesystem::permissions(temp.path() / "target", std::filesystem::perms(0644));
    std::filesystem::create_symlink(temp.path() / "target", temp.path() / "link");
    // Following the link would have turned the target's 0644 into 0600.
    EXPECT_FALSE(make_private_file(temp.path() / "link", false));
    EXPECT_EQ(mode_of(temp.path() / "target"), 0644u) << "a link is refused, its target untouched";
}

TEST(CreateDataDir, FileInTheWayFails) {
    TempFolder temp;
    std::ofstream(temp.path() / "Hoardline") << "x";
    auto st = create_data_dir(temp.path() / "Hoardline");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), (temp.path() / "Hoardline").string() + " exists and is not a folder");
}

TEST(CreateDataDir, FallbackIsBelowTheWorkingDirectory) {
    TempFolder temp;
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    auto old = std::filesystem::current_path();
    std::filesystem::current_path(temp.path());
    auto st = create_data_dir(app_data_dir());
    // The working directory belongs to the whole process. It is put back before the assertion,
    // which could leave the test early and have the temporary folder removed while still in use.
    std::filesystem::current_path(old);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "Hoardline"));
}

} // namespace
} // namespace hoardline
