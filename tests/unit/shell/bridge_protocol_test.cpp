/*
 * Covers both directions of the bridge between the page and the native shell. Incoming text is
 * parsed into a request with an id and one of several operation types, or refused with an exact
 * error text. Outgoing answers and events are generated as script calls, which the tests take
 * apart again to prove that the text survives the quoting. The id travels separately from the
 * parse result, so that a refused message can still be answered.
 */
#include "shell/bridge_protocol.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace hoardline {
namespace {

// Spares the tests that don't care about the id an out variable. The id is copied out whether or
// not parsing succeeded, which the refusal tests depend on.
Result<BridgeRequest> parse(std::string_view text, std::optional<std::int64_t>* id_out = nullptr) {
    std::optional<std::int64_t> id;
    auto r = parse_bridge_request(text, id);
    if (id_out != nullptr) {
        *id_out = id;
    }
    return r;
}

TEST(BridgeRequest, InvokeKeepsTheArgumentTextAsWritten) {
    // `args` is a JSON text inside a JSON text and is unescaped once, not parsed further. Reading
    // it into a number and writing it back could turn 1.0 into 1, so the comparison below is on
    // the text.
    auto r = parse(R"({"id":7,"op":"invoke","cmd":"cmd_kopia_set_retention","args":"{\"keepLatest\":1.0}"})");
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(r->id, 7);
    const auto& invoke = std::get<InvokeRequest>(r->operation);
    EXPECT_EQ(invoke.cmd, "cmd_kopia_set_retention");
    EXPECT_EQ(invoke.args_json, R"({"keepLatest":1.0})");
}

TEST(BridgeRequest, InvokeWithoutArgumentsSendsAnEmptyObject) {
    // A missing `args` and an explicit null mean the same: the command receives `{}`, never an
    // empty text.
    for (const char* text : {R"({"id":1,"op":"invoke","cmd":"cmd_get_auth_status"})",
                             R"({"id":1,"op":"invoke","cmd":"cmd_get_auth_status","args":null})"}) {
        auto r = parse(text);
        ASSERT_TRUE(r) << text;
        EXPECT_EQ(std::get<InvokeRequest>(r->operation).args_json, "{}");
    }
}

TEST(BridgeRequest, DialogOptions) {
    auto open = parse(R"({"id":2,"op":"dialog.open","options":{"directory":true,"multiple":true,"title":"Pick"}})");
    ASSERT_TRUE(open);
    // A reference into `open`, which therefore has to stay alive as a named variable.
    const auto& o = std::get<OpenDialogRequest>(open->operation);
    EXPECT_TRUE(o.directory);
    EXPECT_TRUE(o.multiple);
    EXPECT_EQ(o.title, "Pick");

    // Null options are accepted like absent ones: the flags are false and the title stays unset,
    // not empty.
    auto plain = parse(R"({"id":3,"op":"dialog.open","options":null})");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(std::get<OpenDialogRequest>(plain->operation).directory);
    EXPECT_FALSE(std::get<OpenDialogRequest>(plain->operation).title);

    auto ask =
        parse(R"({"id":4,"op":"dialog.ask","message":"Delete?","options":{"title":"Hoardline","kind":"warning"}})");
    ASSERT_TRUE(ask);
    const auto& a = std::get<AskDialogRequest>(ask->operation);
    EXPECT_EQ(a.message, "Delete?");
    EXPECT_EQ(a.title, "Hoardline");
    EXPECT_EQ(a.kind, AskKind::Warning);
}

TEST(BridgeRequest, ShellOperationsWithoutArguments) {
    EXPECT_TRUE(std::holds_alternative<VersionRequest>(parse(R"({"id":5,"op":"app.getVersion"})")->operation));
    const auto check = parse(R"({"id":5,"op":"updater.check","options":{"timeout":30000}})");
    ASSERT_TRUE(std::holds_alternative<UpdateCheckRequest>(check->operation));
    EXPECT_EQ(std::get<UpdateCheckRequest>(check->operation).timeout_ms, 30000);
    // Without options the timeout stays unset, which differs from 0: a zero timeout is refused in
    // the table further down.
    EXPECT_EQ(std::get<UpdateCheckRequest>(parse(R"({"id":5,"op":"updater.check"})")->operation).timeout_ms,
              std::nullopt);
    EXPECT_TRUE(std::holds_alternative<RelaunchRequest>(parse(R"({"id":5,"op":"process.relaunch"})")->operation));
}

struct BadCase {
    // Also the suffix of the generated test's name, so it has to be unique in its table and made
    // of letters and digits.
    const char* name;
    std::string text;
    std::optional<std::int64_t> id;
    std::string error;
    // GoogleTest finds this by argument-dependent lookup and prints the case name in place of the
    // raw object.
    friend void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }
};

class BadBridgeRequest : public testing::TestWithParam<BadCase> {};

// Compares the id even though parsing failed: it has to be delivered whenever the message carried
// a usable one, or the page would wait for an answer that can't be addressed.
TEST_P(BadBridgeRequest, IsRefusedAndAnsweredWhenItHasAnId) {
    std::optional<std::int64_t> id;
    auto r = parse(GetParam().text, &id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full_text(), GetParam().error);
    EXPECT_EQ(id, GetParam().id);
}

// The cases follow the stages of reading: JSON object, id, operation, then the fields of that
// operation. The first four fail before a usable id is known and expect none; 1.5 counts as no id
// because it isn't whole. From `NoOperation` on, the id 9 was already read and has to come back
// with the error.
INSTANTIATE_TEST_SUITE_P(
    Messages, BadBridgeRequest,
    testing::Values(
        BadCase{"NotJson", "{", std::nullopt, "Unreadable bridge message"},
        BadCase{"NotAnObject", "[1]", std::nullopt, "Unreadable bridge message"},
        BadCase{"NoId", R"({"op":"invoke"})", std::nullopt, "Bridge message without an id"},
        BadCase{"FractionalId", R"({"id":1.5,"op":"invoke"})", std::nullopt, "Bridge message without an id"},
        BadCase{"NoOperation", R"({"id":9})", 9, "Bridge message without an operation"},
        BadCase{"UnknownOperation", R"({"id":9,"op":"process.exit"})", 9, "Unknown bridge operation process.exit"},
        BadCase{"CommandNotText", R"({"id":9,"op":"invoke","cmd":5})", 9,
                "Invalid invoke request: `cmd` must be a text"},
        BadCase{"ArgumentsNotText", R"({"id":9,"op":"invoke","cmd":"c","args":{}})", 9,
                "Invalid invoke request: `args` must be JSON text"},
        BadCase{"AskWithoutMessage", R"({"id":9,"op":"dialog.ask"})", 9,
                "Invalid dialog.ask request: `message` must be a text"},
        BadCase{"OpenFlagNotBoolean", R"({"id":9,"op":"dialog.open","options":{"multiple":1}})", 9,
                "Invalid dialog.open request: `multiple` must be true or false"},
        BadCase{"UpdateTimeoutNotANumber", R"({"id":9,"op":"updater.check","options":{"timeout":"30s"}})", 9,
                "Invalid updater.check request: `timeout` must be a positive whole number of milliseconds"},
        BadCase{"UpdateTimeoutZero", R"({"id":9,"op":"updater.check","options":{"timeout":0}})", 9,
                "Invalid updater.check request: `timeout` must be a positive whole number of milliseconds"}),
    [](const auto& info) { return std::string(info.param.name); });

// The text inside a generated call is a JS string literal; JSON string syntax is a subset of it.
std::string literal_argument(const std::string& script, std::size_t skip_commas) {
    // For `reply(42, false, "x");` and two skipped commas, the start moves past `42, ` and `false,
    // ` to the opening quote. The skipped arguments must not contain a comma and space themselves.
    std::size_t start = script.find('(') + 1;
    for (std::size_t i = 0; i < skip_commas; ++i) {
        start = script.find(", ", start) + 2;
    }
    // Searched from the end, since the quoted text may itself contain these two characters.
    const std::size_t end = script.rfind(");");
    // The parser throws if anything but one complete JSON value is left between the two positions,
    // so a badly cut or badly quoted literal fails the test.
    return nlohmann::json::parse(script.substr(start, end - start)).get<std::string>();
}

TEST(BridgeAnswer, TextsReachThePageUnchanged) {
    // Gathers what could break a script literal: a newline, quotes, a backslash, a closing script
    // tag and the separator U+2028, plus an ordinary two-byte character that has to survive as
    // well.
    const std::string nasty = "line\nbreak \"quoted\" \\ </script> \xE2\x80\xA8 \xC3\xA9";
    const std::string reply = reply_script(42, false, nasty);
    EXPECT_TRUE(reply.starts_with("window.__HOARDLINE_NATIVE__.reply(42, false, \""));
    EXPECT_EQ(reply.find('\n'), std::string::npos);
    EXPECT_EQ(reply.find("\xE2\x80\xA8"), std::string::npos) << "a line separator would end the literal";
    EXPECT_EQ(literal_argument(reply, 2), nasty);

    const std::string event = event_script("backup-progress", R"({"id":"a","progress":0.5})");
    EXPECT_TRUE(event.starts_with("window.__HOARDLINE_NATIVE__.event(\"backup-progress\", "));
    // The payload is JSON, but it travels as a quoted text and not as an object literal, so
    // unquoting it once must give back the same characters.
    EXPECT_EQ(literal_argument(event, 1), R"({"id":"a","progress":0.5})");
}

TEST(BridgeAnswer, ChosenPaths) {
    // Nothing chosen is `null` in both modes, not an empty array. Otherwise the flag decides the
    // shape: a bare string for one path, an array for several.
    EXPECT_EQ(chosen_paths_json({}, false), "null");
    EXPECT_EQ(chosen_paths_json({}, true), "null");
    EXPECT_EQ(chosen_paths_json({"/home/a b/\"x\""}, false), R"("/home/a b/\"x\"")");
    EXPECT_EQ(chosen_paths_json({"/a", "/b"}, true), R"(["/a","/b"])");
}

} // namespace
} // namespace hoardline
