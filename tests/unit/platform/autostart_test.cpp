/*
 * Checks how the desktop entry that starts the program at login is quoted, written, replaced and
 * refused. The parameterized suite compares single arguments with their quoted form. The Autostart
 * fixture points HOME into a temporary folder and clears XDG_CONFIG_HOME, so the entries land
 * there and not in the user's own folders. Both variables belong to the whole process, so a test
 * changes them after SetUp has run.
 */
#include "platform/autostart.hpp"
#include "support/testing/file_bytes.hpp"
#include "support/testing/temp_folder.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace hoardline {
namespace {

struct QuoteCase {
    const char* name;
    std::string arg;
    std::string written;
    friend void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }
};

class DesktopExecQuoting : public testing::TestWithParam<QuoteCase> {};

TEST_P(DesktopExecQuoting, QuotesThenEscapes) {
    EXPECT_EQ(desktop_exec_argument(GetParam().arg), GetParam().written);
}

// Two layers apply in order: quoting puts a backslash before a special character, then string
// escaping doubles that backslash. So /a"b first becomes "/a\"b" and then "/a\\"b", and one
// backslash ends up as four. A newline meets the second layer alone and is written as backslash
// and n; a percent sign is doubled.
INSTANTIATE_TEST_SUITE_P(Paths, DesktopExecQuoting,
                         testing::Values(QuoteCase{"Plain", "/usr/bin/hoardline", R"("/usr/bin/hoardline")"},
                                         QuoteCase{"Space", "/opt/My Apps/hoardline", R"("/opt/My Apps/hoardline")"},
                                         QuoteCase{"DoubleQuote", R"(/a"b)", R"("/a\\"b")"},
                                         QuoteCase{"Dollar", "/a$HOME", R"("/a\\$HOME")"},
                                         QuoteCase{"Backtick", "/a`x`", R"("/a\\`x\\`")"},
                                         QuoteCase{"Backslash", R"(/a\b)", R"("/a\\\\b")"},
                                         QuoteCase{"Percent", "/100%", R"("/100%%")"},
                                         QuoteCase{"SingleQuoteAndSemicolon", "/a'b;c", R"("/a'b;c")"},
                                         QuoteCase{"Newline", "/a\nb", R"("/a\nb")"}),
                         [](const auto& info) { return std::string(info.param.name); });

class Autostart : public testing::Test {
protected:
    void SetUp() override {
        // Copied into a string because the pointer from getenv may no longer hold after setenv.
        saved_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
        ::setenv("HOME", (temp.path() / "home").c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
    }
    void TearDown() override {
        ::setenv("HOME", saved_home_.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
    }

    test_support::TempFolder temp;
    std::string saved_home_;
};

TEST_F(Autostart, EntryStartsTheProgramMinimized) {
    ASSERT_TRUE(enable_autostart("com.hoardline.vault", "Hoardline Vault", "/opt/Hoardline Vault/hoardline"));
    const auto entry = temp.path() / "home/.config/autostart/com.hoardline.vault.desktop";
    // The quotes end before --minimized, so the path with its space stays one word and the option
    // is a separate one.
    EXPECT_EQ(test_support::read_bytes(entry), "[Desktop Entry]\n"
                                               "Type=Application\n"
                                               "Name=Hoardline Vault\n"
                                               "Exec=\"/opt/Hoardline Vault/hoardline\" --minimized\n"
                                               "Terminal=false\n"
                                               "X-GNOME-Autostart-enabled=true\n");
}

TEST_F(Autostart, ConfigHomeIsHonouredAndTheEntryReplaced) {
    ::setenv("XDG_CONFIG_HOME", (temp.path() / "cfg").c_str(), 1);
    ASSERT_TRUE(enable_autostart("app", "App", "/old"));
    ASSERT_TRUE(enable_autostart("app", "App", "/new"));
    const auto folder = temp.path() / "cfg/autostart";
    EXPECT_NE(test_support::read_bytes(folder / "app.desktop").find("Exec=\"/new\" --minimized\n"), std::string::npos);
    // Two writes under one name must leave a single directory entry.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1) << "no temporary file left";
}

TEST_F(Autostart, UnwritableFolderIsAnError) {
    std::filesystem::create_directories(temp.path() / "home/.config");
    // A regular file where the folder belongs makes creation fail even for root, whom permission
    // bits would not stop.
    std::ofstream(temp.path() / "home/.config/autostart") << "a file in the way";
    auto s = enable_autostart("app", "App", "/p");
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().message().starts_with("Cannot create ")) << s.error().message();
}

TEST_F(Autostart, WithoutHomeThereIsNoEntryPath) {
    ::unsetenv("HOME");
    // SetUp has already cleared XDG_CONFIG_HOME, so without HOME there is no base folder left to
    // build on.
    auto path = autostart_entry_path("app");
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), "HOME is not set");
}

TEST(RunningProgram, IsThisTestExecutable) {
    auto path = running_program_path();
    ASSERT_TRUE(path);
    // Compares the files themselves, following the /proc link, so the spelling of the path does
    // not matter.
    EXPECT_TRUE(std::filesystem::equivalent(*path, "/proc/self/exe"));
}

} // namespace
} // namespace hoardline
