/*
 * Checks what the shell does on tray choices, close requests, second launches and relaunches. The
 * handlers run against the fake application, and the tests compare its complete call log, so an
 * additional, missing or reordered call fails just like a wrong one. Flags on the fake supply the
 * awkward situations: no window, no tray host, or a call that fails.
 */
#include "fake_shell.hpp"
#include "shell/handlers.hpp"
#include "shell/relaunch.hpp"

#include <gtest/gtest.h>

namespace hoardline {
namespace {

using test_support::FakeApp;
using Calls = std::vector<std::string>;

struct TrayCase {
    const char* name;
    std::string id;
    bool has_window;
    // The whole expected log in order; an empty list means that the handler must not touch the
    // application at all.
    Calls expected;
    friend void PrintTo(const TrayCase& c, std::ostream* os) { *os << c.name; }
};

class TrayMenu : public testing::TestWithParam<TrayCase> {};

TEST_P(TrayMenu, ActsOnItsIdOnly) {
    FakeApp app;
    app.has_window = GetParam().has_window;
    app.window.visible = false;
    on_tray_menu_event(app, GetParam().id);
    EXPECT_EQ(app.log.calls, GetParam().expected);
}

// The payload of `navigate` is JSON text, hence the quotes inside it. Without a window
// `backup_now` doesn't emit the event either. Ids match exactly, so `Open` with a capital does
// nothing.
INSTANTIATE_TEST_SUITE_P(Ids, TrayMenu,
                         testing::Values(TrayCase{"Open", "open", true, {"show", "focus"}},
                                         TrayCase{"BackupNowShowsThenNavigates",
                                                  "backup_now",
                                                  true,
                                                  {"show", "focus", "emit navigate \"quick-backup\""}},
                                         TrayCase{"BackupNowWithoutWindowSendsNothing", "backup_now", false, {}},
                                         TrayCase{"Quit", "quit", true, {"exit 0"}},
                                         TrayCase{"OtherCapitals", "Open", true, {}},
                                         TrayCase{"Unknown", "settings", true, {}}, TrayCase{"Empty", "", true, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed `show` doesn't cut the sequence short: focusing and navigating are still attempted.
TEST(TrayMenuFailures, ShowFailureStillFocusesAndNavigates) {
    FakeApp app;
    app.window.fail_show = true;
    on_tray_menu_event(app, "backup_now");
    EXPECT_EQ(app.log.calls, (Calls{"show", "focus", "emit navigate \"quick-backup\""}));
}

// The orderly exit is tried first; the immediate one follows only when that request is refused,
// with the same code.
TEST(TrayMenuFailures, QuitExitsAtOnceWhenTheLoopRefuses) {
    FakeApp app;
    app.refuse_exit = true;
    on_tray_menu_event(app, "quit");
    EXPECT_EQ(app.log.calls, (Calls{"exit 0", "exit_now 0"}));
}

// Can share its suite name with the parameterised tests above, because those run under the prefix
// `Ids/`.
TEST(TrayMenu, DefinitionHasTheMenuInOrder) {
    const TrayDefinition tray = tray_definition();
    ASSERT_EQ(tray.menu.size(), 4u);
    EXPECT_EQ(tray.menu[0].id, "open");
    EXPECT_EQ(tray.menu[0].text, "Open Hoardline");
    EXPECT_EQ(tray.menu[1].id, "backup_now");
    EXPECT_EQ(tray.menu[1].text, "Backup Now");
    EXPECT_TRUE(tray.menu[2].id.empty()) << "separator";
    EXPECT_EQ(tray.menu[3].id, "quit");
    EXPECT_EQ(tray.menu[3].text, "Quit");
    EXPECT_EQ(tray.tooltip, "Hoardline Vault");
    EXPECT_EQ(tray.icon.size, 32);
    // 32 x 32 pixels of four bytes each make 4096.
    EXPECT_EQ(tray.icon.pixels.size(), 4096u);
}

TEST(CloseRequest, HidesAndNeverEndsWhileATrayHostExists) {
    FakeApp app;
    // Repeated to show that hiding isn't a one-time answer. The window is shown again after each
    // round, so every pass starts visible.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(on_main_window_event(app, app.window, WindowEvent::CloseRequested), CloseAnswer::Prevent);
        EXPECT_FALSE(app.window.visible);
        (void)app.window.show();
    }
    EXPECT_EQ(app.log.calls, (Calls{"hide", "show", "hide", "show", "hide", "show"}));
}

TEST(CloseRequest, FailedHideLeavesTheWindowOpen) {
    FakeApp app;
    app.window.fail_hide = true;
    // The close is prevented even though hiding failed, so the window stays usable instead of
    // being destroyed.
    EXPECT_EQ(on_main_window_event(app, app.window, WindowEvent::CloseRequested), CloseAnswer::Prevent);
    EXPECT_TRUE(app.window.visible);
    EXPECT_EQ(app.log.calls, (Calls{"hide"}));
}

// A hidden window couldn't be brought back from a tray that nobody displays, so closing asks for
// an exit instead of hiding. The answer is still `Prevent`, as the end comes from the exit request
// and not from the window closing.
TEST(CloseRequest, EndsTheProgramWithoutATrayHost) {
    FakeApp app;
    app.tray_host = false;
    EXPECT_EQ(on_main_window_event(app, app.window, WindowEvent::CloseRequested), CloseAnswer::Prevent);
    EXPECT_EQ(app.log.calls, (Calls{"exit 0"}));
}

TEST(CloseRequest, OtherEventsChangeNothing) {
    FakeApp app;
    EXPECT_EQ(on_main_window_event(app, app.window, WindowEvent::Other), CloseAnswer::Allow);
    EXPECT_TRUE(app.log.calls.empty());
}

struct LaunchCase {
    const char* name;
    std::vector<std::string> args;
    bool minimized;
    friend void PrintTo(const LaunchCase& c, std::ostream* os) { *os << c.name; }
};

class SecondInstance : public testing::TestWithParam<LaunchCase> {};

// Checks the argument test and the handler together, so the two can't disagree about what counts
// as minimized.
TEST_P(SecondInstance, ShowsTheWindowUnlessMinimized) {
    EXPECT_EQ(has_minimized_arg(GetParam().args), GetParam().minimized);
    FakeApp app;
    app.window.visible = false;
    on_second_instance(app, GetParam().args, "/somewhere");
    EXPECT_EQ(app.log.calls, GetParam().minimized ? Calls() : Calls({"show", "focus"}));
}

// The argument has to match as a whole and in the same capitals: `--minimized=1` and a trailing
// space don't count. Position and repetition don't matter, and the first element is examined like
// the rest, although it normally holds the program path. An empty list is allowed and shows the
// window.
INSTANTIATE_TEST_SUITE_P(
    Args, SecondInstance,
    testing::Values(LaunchCase{"NoArguments", {"/usr/bin/hoardline"}, false},
                    LaunchCase{"Minimized", {"/usr/bin/hoardline", "--minimized"}, true},
                    LaunchCase{"MinimizedInAnyPosition", {"/usr/bin/hoardline", "a", "--minimized", "b"}, true},
                    LaunchCase{"MinimizedTwice", {"hoardline", "--minimized", "--minimized"}, true},
                    LaunchCase{"ProgramPathCounts", {"--minimized"}, true},
                    LaunchCase{"ValueAppended", {"hoardline", "--minimized=1"}, false},
                    LaunchCase{"TrailingSpace", {"hoardline", "--minimized "}, false},
                    LaunchCase{"OtherCapitals", {"hoardline", "--Minimized"}, false},
                    LaunchCase{"SingleDash", {"hoardline", "-minimized"}, false}, LaunchCase{"Empty", {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SecondInstance, NothingHappensWithoutAWindow) {
    FakeApp app;
    app.has_window = false;
    on_second_instance(app, std::vector<std::string>{"hoardline"}, "/");
    EXPECT_TRUE(app.log.calls.empty());
}

// Each `--minimized` is removed, not just the first, while the program path and the order of the
// remaining arguments are kept. One left over would start the new instance hidden.
TEST(Relaunch, StartsVisibleWithTheOtherArguments) {
    const std::vector<std::string> args{"/opt/hoardline", "--minimized", "--keep", "--minimized"};
    EXPECT_EQ(relaunch_args(args), (std::vector<std::string>{"/opt/hoardline", "--keep"}));
}

} // namespace
} // namespace hoardline
