/*
 * Drives setup_app with fakes that log their calls into one shared CallLog, so the tests can
 * compare the order of start-up steps as well as the result. The fixture builds StartupSteps whose
 * callbacks log themselves and fail when a flag is set. A new FakeStore is made for each run, but
 * what it reads and writes lives in the fixture, so calling run() twice in one test plays two
 * starts over the same metadata. Two parameterised suites separate failures that end the setup
 * with an error from autostart failures, which print a line to stderr and let the setup finish.
 */
#include "fake_shell.hpp"
#include "shell/setup_app.hpp"

#include <gtest/gtest.h>
#include <map>

namespace hoardline {
namespace {

using test_support::CallLog;
using test_support::FakeApp;
using Calls = std::vector<std::string>;

// The metadata table and installation id of a store, kept across "starts" by the test.
struct StoreData {
    // std::less<> makes the lookup transparent: find() takes the string_view key without building
    // a std::string.
    std::map<std::string, std::string, std::less<>> metadata;
    // Each flag makes the matching FakeStore call fail after it has been logged, so a failed
    // attempt still shows in the call list.
    bool fail_get = false, fail_set = false, fail_id = false;
};

// Holds references, not copies: the StoreData and the log must outlive the store. Here both belong
// to the fixture, while the store itself is handed over to setup_app.
class FakeStore final : public StartupStore {
public:
    FakeStore(StoreData& data, CallLog& log) : data_(data), log_(log) {}
    // A missing key is a successful answer holding nullopt, and an error is reserved for fail_get.
    // A key stored with an empty text still counts as present.
    Result<std::optional<std::string>> get_app_metadata(std::string_view key) override {
        log_.add("get " + std::string(key));
        if (data_.fail_get) {
            return fail("read failed");
        }
        const auto it = data_.metadata.find(key);
        // The explicit optional gives both branches a common type; nullopt and a plain std::string
        // have none.
        return it == data_.metadata.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    // On fail_set the map stays as it was, so the next start finds no marker and tries again.
    Status set_app_metadata(std::string_view key, std::string_view value) override {
        log_.add("set " + std::string(key) + "=" + std::string(value));
        if (data_.fail_set) {
            return fail("disk full");
        }
        data_.metadata[std::string(key)] = value;
        return {};
    }
    Result<std::string> load_or_create_installation_id() override {
        log_.add("installation id");
        if (data_.fail_id) {
            return fail("no id");
        }
        return std::string("8d7f0c2e-0000-4000-8000-000000000001");
    }

private:
    StoreData& data_;
    CallLog& log_;
};

// Base of the plain tests and of both parameterised suites. The step callbacks capture `this`, so
// the steps must not be used after the fixture is gone.
class SetupApp : public testing::Test {
protected:
    // Every step present, each logging itself into the app's log.
    StartupSteps all_steps() {
        StartupSteps steps;
        // The return type is spelled out because the two returns differ in type: an error, and a
        // pointer to the derived FakeStore.
        steps.open_store = [this]() -> Result<std::unique_ptr<StartupStore>> {
            app.log.add("open store");
            if (open_fails) {
                return fail("unable to open database file");
            }
            return std::make_unique<FakeStore>(data, app.log);
        };
        steps.migrate_schedule_times = [this](StartupStore&) -> Status {
            app.log.add("migrate");
            return migrate_fails ? fail("bad schedule") : Status{};
        };
        steps.enable_autostart = [this]() -> Status {
            app.log.add("enable autostart");
            return enable_fails ? fail("read-only home") : Status{};
        };
        // The store arrives by value, so it is destroyed once this callback is done. The steps
        // that need it (migrate, the marker, the installation id) therefore have to come before
        // this one. The id is logged by its first 8 characters, "8d7f0c2e".
        steps.register_state = [this](ShellApp&, std::unique_ptr<StartupStore> store, const std::string& id) -> Status {
            app.log.add(fmt::format("state {} {}", store ? "with store" : "without store", id.substr(0, 8)));
            return {};
        };
        steps.start_scheduler_thread = [this] {
            app.log.add("scheduler");
            return Status{};
        };
        steps.start_heartbeat_thread = [this] {
            app.log.add("heartbeat");
            return Status{};
        };
        return steps;
    }

    // Clears the log first, so after a second run() the calls are those of the second start alone.
    // The metadata, the failure flags and the fake window keep their state between runs.
    Status run(std::vector<std::string> args = {"hoardline"}) {
        app.log.calls.clear();
        auto steps = all_steps();
        return setup_app(app, args, steps);
    }

    FakeApp app;
    StoreData data;
    // Read when a step runs, not when all_steps() builds it, so a test sets them before calling
    // run().
    bool open_fails = false, migrate_fails = false, enable_fails = false;
};

// The marker is written before autostart is enabled: an attempt that fails, or is cut off, is then
// not repeated at the next start. The store is last used for the installation id, right before the
// state takes it over.
TEST_F(SetupApp, RunsTheStepsInOrder) {
    ASSERT_TRUE(run());
    EXPECT_EQ(app.log.calls,
              (Calls{"open store", "migrate", "get windows_autostart_initialized_v1",
                     "set windows_autostart_initialized_v1=attempted", "enable autostart", "installation id",
                     "state with store 8d7f0c2e", "scheduler", "heartbeat", "tray", "icon 128", "handler"}));
    EXPECT_EQ(app.tray.menu.size(), 4u);
}

// Calls setup_app directly because run() would fill in all the steps. Without open_store there is
// no store, so neither the marker nor the installation id is touched, yet the tray, the icon and
// the close handler are still set up.
TEST_F(SetupApp, AbsentStepsAreSkipped) {
    StartupSteps none;
    ASSERT_TRUE(setup_app(app, std::vector<std::string>{"hoardline"}, none));
    EXPECT_EQ(app.log.calls, (Calls{"tray", "icon 128", "handler"}));
}

// "hide" must come before "open store", so a slow start does not show the window meanwhile. Giving
// the switch twice still hides once.
TEST_F(SetupApp, MinimizedHidesTheWindowFirstAndOnce) {
    ASSERT_TRUE(run({"hoardline", "--minimized", "--minimized"}));
    ASSERT_FALSE(app.log.calls.empty());
    EXPECT_EQ(app.log.calls.front(), "hide");
    EXPECT_EQ(std::count(app.log.calls.begin(), app.log.calls.end(), "hide"), 1);
    EXPECT_FALSE(app.window.visible);
}

// The switch is matched as a whole argument, so "--minimized=yes" is not taken for it.
TEST_F(SetupApp, MinimizedWithAValueKeepsTheWindowVisible) {
    ASSERT_TRUE(run({"hoardline", "--minimized=yes"}));
    EXPECT_TRUE(app.window.visible);
}

// The log holds nothing but "hide": the error returns before the store is opened, and its text
// gets no prefix.
TEST_F(SetupApp, FailedHideIsTheSetupError) {
    app.window.fail_hide = true;
    auto s = run({"hoardline", "--minimized"});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().full_text(), "hide failed");
    EXPECT_EQ(app.log.calls, (Calls{"hide"}));
}

// Calls the handler that setup_app left in the window, as a close request would. Prevent keeps the
// window alive but hidden, which is what lets the tray's "open" entry show it again.
TEST_F(SetupApp, InstalledHandlerHidesOnClose) {
    ASSERT_TRUE(run());
    ASSERT_TRUE(app.window.handler);
    EXPECT_EQ(app.window.handler(WindowEvent::CloseRequested), CloseAnswer::Prevent);
    EXPECT_FALSE(app.window.visible);
    app.select("open");
    EXPECT_TRUE(app.window.visible);
}

// With no window, --minimized is no error. "tray" as the last call shows that the icon and the
// close handler, which both need a window, were left out.
TEST_F(SetupApp, WithoutAWindowTheTrayStillComes) {
    app.has_window = false;
    ASSERT_TRUE(run({"hoardline", "--minimized"}));
    EXPECT_EQ(app.log.calls.back(), "tray");
}

struct FatalCase {
    const char* name;
    bool open_fails, migrate_fails, id_fails;
    std::string text;
    std::string last_step;
    // GoogleTest finds PrintTo by argument lookup and prints the case's name instead of the raw
    // bytes of the struct.
    friend void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }
};

class SetupAppFatal : public SetupApp, public testing::WithParamInterface<FatalCase> {};

// A failing step logs itself before it fails, so finding it last in the log proves that no later
// step ran.
TEST_P(SetupAppFatal, StopsWithItsText) {
    open_fails = GetParam().open_fails;
    migrate_fails = GetParam().migrate_fails;
    data.fail_id = GetParam().id_fails;
    auto s = run();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().full_text(), GetParam().text);
    EXPECT_EQ(app.log.calls.back(), GetParam().last_step);
}

// The expected text is a prefix for the step plus the step's own error: "unable to open database
// file" becomes "Failed to initialize database: unable to open database file". The lambda turns
// the case name into the test name, so names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Steps, SetupAppFatal,
    testing::Values(FatalCase{"Database", true, false, false,
                              "Failed to initialize database: unable to open database file", "open store"},
                    FatalCase{"ScheduleMigration", false, true, false,
                              "Failed to migrate scheduled backup times to machine-local time: bad schedule",
                              "migrate"},
                    FatalCase{"InstallationId", false, false, true, "Failed to initialize installation ID: no id",
                              "installation id"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupApp, TrayFailureIsTheSetupError) {
    app.fail_tray = true;
    auto s = run();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().full_text(), "no tray");
}

// The icon is set before the close handler, so after this failure no handler is installed.
TEST_F(SetupApp, WindowIconFailureIsTheSetupError) {
    app.window.fail_icon = true;
    auto s = run();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().full_text(), "icon 128 failed");
    EXPECT_EQ(app.log.calls.back(), "icon 128");
}

// Start at login on the first run: the marker decides, failures only print one line.
struct MarkerCase {
    const char* name;
    // nullopt means that no marker is stored; an empty string is a stored marker and counts as
    // one.
    std::optional<std::string> marker;
    bool fail_get, fail_set, enable_fails;
    // Whether the enable step is called at all, whatever its outcome.
    bool enables;
    std::optional<std::string> marker_after;
    std::string stderr_text;
    friend void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.name; }
};

class FirstRunAutostart : public SetupApp, public testing::WithParamInterface<MarkerCase> {};

// Checks four things for each case: whether enabling was tried, which marker remains, what was
// printed, and that the setup still reached its last step, "handler".
TEST_P(FirstRunAutostart, FollowsTheMarker) {
    const auto& c = GetParam();
    if (c.marker) {
        data.metadata["windows_autostart_initialized_v1"] = *c.marker;
    }
    data.fail_get = c.fail_get;
    data.fail_set = c.fail_set;
    enable_fails = c.enable_fails;
    testing::internal::CaptureStderr();
    const auto s = run();
    // The capture ends before the first assertion, since an ASSERT that returns early would leave
    // stderr captured for the tests after it.
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(s) << "start-up goes on";
    EXPECT_EQ(std::count(app.log.calls.begin(), app.log.calls.end(), "enable autostart"), c.enables ? 1 : 0);
    const auto it = data.metadata.find("windows_autostart_initialized_v1");
    EXPECT_EQ(it == data.metadata.end() ? std::nullopt : std::optional<std::string>(it->second), c.marker_after);
    EXPECT_EQ(err, c.stderr_text);
    EXPECT_EQ(app.log.calls.back(), "handler");
}

// A failed read or write stops before enabling. WriteFails, for example, finds no marker, fails to
// store "attempted", and so leaves autostart alone with nothing stored. EnableFails has stored the
// marker by then and keeps it.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirstRunAutostart,
    testing::Values(MarkerCase{"FirstRun", std::nullopt, false, false, false, true, "attempted", ""},
                    MarkerCase{"LaterRun", "attempted", false, false, false, false, "attempted", ""},
                    MarkerCase{"AnyValueCounts", "", false, false, false, false, "", ""},
                    MarkerCase{"ReadFails", std::nullopt, true, false, false, false, std::nullopt,
                               "shell: Failed to initialize the start at login default: read failed\n"},
                    MarkerCase{"WriteFails", std::nullopt, false, true, false, false, std::nullopt,
                               "shell: Failed to initialize the start at login default: disk full\n"},
                    MarkerCase{"EnableFails", std::nullopt, false, false, true, true, "attempted",
                               "shell: Failed to initialize the start at login default: read-only home\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first run stores "attempted" and then fails to enable. run() clears the log, so the count of
// 0 is about the second start, which finds the marker.
TEST_F(SetupApp, FailedEnablingIsNotRetried) {
    enable_fails = true;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(run());
    ASSERT_TRUE(run());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(app.log.calls.begin(), app.log.calls.end(), "enable autostart"), 0);
}

// The counterpart: no marker was stored at the first start, so the second one writes it and
// enables autostart once.
TEST_F(SetupApp, FailedWriteIsRetriedAtTheNextStart) {
    data.fail_set = true;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(run());
    testing::internal::GetCapturedStderr();
    data.fail_set = false;
    ASSERT_TRUE(run());
    EXPECT_EQ(std::count(app.log.calls.begin(), app.log.calls.end(), "enable autostart"), 1);
}

} // namespace
} // namespace hoardline
