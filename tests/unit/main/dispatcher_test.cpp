/*
 * Follows a command from its name and JSON argument text to its answer, with small handlers in
 * place of real ones. The fixture puts in a registry that holds the recorded descriptions, so
 * arguments are read by the table while each test decides what the handler does. Tests concerned
 * with threads or overlapping calls use invoke with an AnswerSlot; the others use the fixture's
 * `call` and look at the answer alone. The registration tests at the end leave the dispatcher out
 * and check what the registry refuses.
 */
#include "common/json_reader.hpp"
#include "support/testing/dispatch_fixture.hpp"
#include "unit/main/recorded_commands.hpp"

#include <latch>
#include <stdexcept>
#include <string>

namespace hoardline {
namespace {

using test_support::AnswerSlot;

// The dispatch fixture with a registry that reads each command's arguments by the recorded table, so any
// command can be given a test handler.
class RecordedDispatchTest : public test_support::DispatchTest {
protected:
    // The base set-up runs first, so that the registry put in here is the one that stays. Handlers
    // belong to this registry and must be added after it is in place. If the table cannot be
    // loaded, the fatal failure keeps gtest from running the test body.
    void SetUp() override {
        test_support::DispatchTest::SetUp();
        auto recorded = command_test::recorded_commands();
        ASSERT_TRUE(recorded) << recorded.error().full_text();
        registry_ = std::make_shared<CommandRegistry>(std::move(*recorded));
    }
};
using DispatchTest = RecordedDispatchTest;

// The least a handler can answer, success with JSON null, for tests where it matters only whether
// a handler is accepted or found.
Result<JsonValue> answer_null(CommandContext&, const CommandArgs&) {
    return JsonValue(nullptr);
}

TEST_F(DispatchTest, ANameWithoutAHandlerIsNotFoundAndAnsweredAtOnce) {
    add("cmd_get_auth_status", answer_null);
    // Includes near misses of the one name that has a handler, in another case and with an extra
    // character, as well as the empty name.
    for (const char* name : {"cmd_nope", "cmd_get_account", "CMD_GET_AUTH_STATUS", "cmd_get_auth_status_", ""}) {
        AnswerSlot slot;
        dispatcher().invoke(name, "{}", slot.reply());
        // Asked straight after invoke with no wait between, so the answer must already have been
        // given, on the caller's own thread.
        ASSERT_TRUE(slot.answered()) << name;
        EXPECT_EQ(slot.thread(), std::this_thread::get_id());
        EXPECT_FALSE(slot.wait().ok);
        EXPECT_EQ(slot.wait().body, fmt::format("Command {} not found", name));
    }
}

TEST_F(DispatchTest, SynchronousCommandsRunOnTheCallersThreadBeforeInvokeReturns) {
    std::thread::id ran_on;
    add("cmd_abort_logout", [&ran_on](CommandContext&, const CommandArgs& args) -> Result<JsonValue> {
        ran_on = std::this_thread::get_id();
        return JsonValue(args.text("logoutToken"));
    });
    AnswerSlot slot;
    dispatcher().invoke("cmd_abort_logout", R"({"logoutToken":"t-1"})", slot.reply());
    ASSERT_TRUE(slot.answered());
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_EQ(slot.thread(), std::this_thread::get_id());
    EXPECT_TRUE(slot.wait().ok);
    // The body is JSON text, so the string t-1 comes back with its quotes.
    EXPECT_EQ(slot.wait().body, R"("t-1")");
}

TEST_F(DispatchTest, OtherCommandsRunAsTasksOnTheCommandPool) {
    // Keeps the handler waiting until the test has seen the slot unanswered; otherwise a quick
    // worker could answer before that check.
    std::latch release(1);
    std::thread::id ran_on;
    add("cmd_get_auth_status", [&](CommandContext&, const CommandArgs&) -> Result<JsonValue> {
        release.wait();
        ran_on = std::this_thread::get_id();
        return JsonValue::parse(R"({"authenticated":false,"email":null})");
    });
    AnswerSlot slot;
    // The argument text is empty rather than `{}`, and the handler is expected to run all the
    // same.
    dispatcher().invoke("cmd_get_auth_status", "", slot.reply());
    // The handler is held back, so invoke can only have returned without waiting for it.
    EXPECT_FALSE(slot.answered());
    release.count_down();
    // The handler writes `ran_on` before it returns, so the variable is read only once the answer
    // has come.
    CommandAnswer answer = slot.wait();
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.body, R"({"authenticated":false,"email":null})");
    EXPECT_NE(ran_on, std::this_thread::get_id());
    EXPECT_EQ(slot.thread(), ran_on);
    EXPECT_EQ(slot.count(), 1);
}

TEST_F(DispatchTest, CommandsOfOneNameRunInParallel) {
    // Opens only when both handlers have arrived, which takes at least two workers. Were the
    // second call held until the first had ended, the first would never end and the test would
    // hang rather than fail.
    std::latch both_running(2);
    add("cmd_backup_folder", [&](CommandContext&, const CommandArgs& args) -> Result<JsonValue> {
        // Each waits for the other: this finishes only if the dispatcher did not serialise them.
        both_running.arrive_and_wait();
        return JsonValue(args.text("path"));
    });
    AnswerSlot first;
    AnswerSlot second;
    dispatcher().invoke("cmd_backup_folder", R"({"path":"/a"})", first.reply());
    dispatcher().invoke("cmd_backup_folder", R"({"path":"/b"})", second.reply());
    EXPECT_EQ(first.wait().body, R"("/a")");
    EXPECT_EQ(second.wait().body, R"("/b")");
}

TEST_F(DispatchTest, AHandlerErrorAnswersItsOutermostMessageAlone) {
    add("cmd_list_profiles", [](CommandContext&, const CommandArgs&) -> Result<JsonValue> {
        // The inner error is wrapped in a context, and only the wrapper may reach the caller; the
        // SQLite text must not show in the answer.
        return with_context(Result<JsonValue>(fail("SQLite: disk I/O error")), "Failed to list backup profiles");
    });
    CommandAnswer answer = call("cmd_list_profiles", "{}");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.body, "Failed to list backup profiles");
}

TEST_F(DispatchTest, ArgumentErrorsKeepTheHandlerFromRunning) {
    bool ran = false;
    add("cmd_kopia_set_retention", [&ran](CommandContext&, const CommandArgs&) -> Result<JsonValue> {
        ran = true;
        return JsonValue(nullptr);
    });
    // -1 is well-formed JSON but lies outside u32, so reading the arguments fails and the answer
    // names the key, the command and the expected type.
    EXPECT_EQ(call("cmd_kopia_set_retention", R"({"keepLatest":-1})").body,
              "invalid args `keepLatest` for command `cmd_kopia_set_retention`: invalid value: negative integer, "
              "expected u32");
    EXPECT_FALSE(ran);
}

// One row for each way of running and kind of throw. `name` becomes part of the gtest name, so it
// must be unique in the suite and hold only letters, digits or underscores.
struct ThrowCase {
    const char* name;
    const char* command;
    const char* args;
};

class HandlerThatThrows : public DispatchTest, public ::testing::WithParamInterface<ThrowCase> {};

TEST_P(HandlerThatThrows, AnswersStoppedUnexpectedly) {
    const ThrowCase& c = GetParam();
    add(c.command, [](CommandContext&, const CommandArgs& args) -> Result<JsonValue> {
        if (args.text("key") == "not-an-exception") {
            // An int does not derive from std::exception, so this row passes only if the
            // dispatcher catches more than that type.
            throw 42;
        }
        throw std::runtime_error("secret detail");
    });
    CommandAnswer answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    // The whole body is compared, which also shows that the exception's own text stays out of the
    // answer.
    EXPECT_EQ(answer.body, fmt::format("Command {} stopped unexpectedly", c.command));
}

INSTANTIATE_TEST_SUITE_P(Cases, HandlerThatThrows,
                         ::testing::Values(ThrowCase{"Synchronous", "cmd_cancel_restore", R"({"key":"k"})"},
                                           ThrowCase{"Asynchronous", "cmd_delete_backup", R"({"key":"k"})"},
                                           ThrowCase{"NotAnException", "cmd_delete_backup",
                                                     R"({"key":"not-an-exception"})"}),
                         [](const ::testing::TestParamInfo<ThrowCase>& info) { return std::string(info.param.name); });

TEST_F(DispatchTest, AskingForAnArgumentTheTableDoesNotGiveIsAFault) {
    // Two ways for a handler to be out of step with its description: a text argument asked for as
    // a boolean, and a key that is not there, `folder` where the call gives `destinationFolder`.
    // Both end like a thrown exception and not as an argument error, since the fault lies with the
    // handler and not with the caller's arguments.
    add("cmd_get_backup_manifest",
        [](CommandContext&, const CommandArgs& args) -> Result<JsonValue> { return JsonValue(args.boolean("key")); });
    add("cmd_move_backup",
        [](CommandContext&, const CommandArgs& args) -> Result<JsonValue> { return JsonValue(args.text("folder")); });
    EXPECT_EQ(call("cmd_get_backup_manifest", R"({"key":"k"})").body,
              "Command cmd_get_backup_manifest stopped unexpectedly");
    EXPECT_EQ(call("cmd_move_backup", R"({"key":"k","destinationFolder":"/"})").body,
              "Command cmd_move_backup stopped unexpectedly");
}

TEST_F(DispatchTest, OnlyCommandsMarkedInTheTableReachTheApplicationHandle) {
    // The type of the first parameter counts: a handler taking an AppCommandContext is accepted
    // only for a command whose description grants the application handle.
    const auto emit_progress = [](AppCommandContext& context, const CommandArgs&) -> Result<JsonValue> {
        context.app().events->emit("storage-cleanup", R"({"status":"pending","message":""})");
        return JsonValue("scheduled");
    };
    add("cmd_schedule_storage_cleanup", emit_progress);
    Status refused = registry_->add("cmd_list_folders", emit_progress);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "cmd_list_folders does not receive the application handle");

    EXPECT_EQ(call("cmd_schedule_storage_cleanup", "{}").body, R"("scheduled")");
    // The refused handler left nothing behind, so the name answers as if it had never been added,
    // and the sink holds one event after two calls.
    EXPECT_EQ(call("cmd_list_folders", "{}").body, "Command cmd_list_folders not found");
    ASSERT_EQ(sink_->events().size(), 1u);
    EXPECT_EQ(sink_->events()[0].first, "storage-cleanup");
}

TEST_F(DispatchTest, EveryHandlerReachesTheSharedState) {
    add("cmd_get_auth_status", [](CommandContext& context, const CommandArgs&) -> Result<JsonValue> {
        auto state = context.state().lock();
        state->generation += 1;
        return JsonValue(state->generation);
    });
    // Going from 0 to 1 and then to 2 shows that both calls work on the same state object and not
    // on a copy each.
    EXPECT_EQ(call("cmd_get_auth_status", "{}").body, "1");
    EXPECT_EQ(call("cmd_get_auth_status", "{}").body, "2");
}

TEST_F(DispatchTest, AClosedCommandPoolStillAnswers) {
    add("cmd_list_folders", answer_null);
    // With the pool shut down before the call, the task cannot be queued. The caller must still
    // get an answer, or it would wait for one that never comes.
    app_.commands->shutdown();
    CommandAnswer answer = call("cmd_list_folders", "{}");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.body, TASK_POOL_CLOSED);
}

// The two flags choose what is handed over beside the name, and `error` is the entire message
// expected.
struct RegistrationCase {
    const char* name;
    const char* command;
    bool with_handler;
    bool with_reader;
    const char* error;
};

class Registration : public ::testing::TestWithParam<RegistrationCase> {};

TEST_P(Registration, RefusesWhatTheTableDoesNotAllow) {
    const RegistrationCase& c = GetParam();
    auto recorded = command_test::recorded_commands();
    ASSERT_TRUE(recorded) << recorded.error().full_text();
    CommandRegistry registry(std::move(*recorded));
    // Taken beforehand so that the row `Twice` meets a name already in use; no other row uses this
    // name.
    ASSERT_TRUE(registry.add("cmd_list_profiles", answer_null));
    // Stays empty unless the row asks for a handler, and the reader below likewise: an empty one
    // counts as not given.
    CommandHandler handler;
    if (c.with_handler) {
        handler = answer_null;
    }
    RecordArgReader reader;
    if (c.with_reader) {
        reader = record_arg_reader([](const JsonValue& value) -> Result<JsonValue> { return value; });
    }
    Status added = registry.add(c.command, handler, reader);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().message(), c.error);
}

TEST(Registration, AHandlerByNameNeedsTheCommandsDescription) {
    // A default-constructed registry holds no descriptions, so even a name from the command table
    // is refused here.
    CommandRegistry registry;
    Status added = registry.add("cmd_list_profiles", answer_null);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().message(), "cmd_list_profiles has no description to read its arguments by");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Registration,
    ::testing::Values(
        RegistrationCase{"UnknownName", "cmd_nope", true, false, "cmd_nope is not in the command table"},
        RegistrationCase{"Twice", "cmd_list_profiles", true, false, "cmd_list_profiles is registered twice"},
        RegistrationCase{"NoHandler", "cmd_list_folders", false, false,
                         "cmd_list_folders was registered without a handler"},
        RegistrationCase{"RecordWithoutReader", "cmd_save_settings", true, false,
                         "cmd_save_settings needs a reader for its record argument"},
        RegistrationCase{"ReaderWithoutRecord", "cmd_logout", true, true, "cmd_logout has no record argument"}),
    [](const ::testing::TestParamInfo<RegistrationCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace hoardline
