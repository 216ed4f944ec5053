/*
 * Turns recorded cases into two parameterised suites that share one loader. The first sends each
 * case to echo handlers; the second keeps only the cases that expect an argument error and sends
 * them to the declarations of the real commands. Cases are loaded while gtest collects its
 * parameters, before any test body runs, so a loading problem is not asserted on the spot but
 * travels as a single `LoadFailure` case that fails when it is run.
 */
#include "common/json_reader.hpp"
#include "common/json_writer.hpp"
#include "main/command_registration.hpp"
#include "support/testing/dispatch_fixture.hpp"
#include "unit/main/recorded_commands.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Replays the request/answer pairs of tests/data/commands/*.json through the dispatcher. Every command of
// the recorded table (tests/data/command_table.json) is served by an echo handler that answers the
// arguments it was given, in reading order (none as null), so a case shows both the argument texts and
// what a handler receives.
namespace hoardline {
namespace {

// `answer` is an object with either `ok` and the expected value or `error` and the expected text.
// In a case with `load_error` the command and answer are left empty and must not be used.
struct GoldenCase {
    std::string name;
    std::string command;
    std::string args_text;
    JsonValue answer;
    // Set when the data could not be loaded; the case then fails with it.
    std::string load_error;
};

// Names the case in gtest's output instead of dumping its bytes.
void PrintTo(const GoldenCase& c, std::ostream* os) {
    *os << c.name;
}

// Answers the arguments of `command` it was given, in reading order.
CommandHandler echo_arguments(const CommandDescription& command) {
    // The argument rules are copied into the handler, because the table they come from is a local
    // of SetUp and is gone when the command is called.
    return [args = command.args](CommandContext&, const CommandArgs& given) -> Result<JsonValue> {
        JsonValue out = JsonValue::object();
        for (const ArgRule& arg : args) {
            // Each kind is read through its own accessor, since asking for an argument as another
            // kind is a fault. A new kind needs a case here, or its key would be missing from the
            // echo.
            switch (arg.kind) {
            case ArgKind::Text:
                out[arg.key] = given.text(arg.key);
                break;
            case ArgKind::OptionalText:
                out[arg.key] = to_json_value(given.optional_text(arg.key));
                break;
            case ArgKind::Boolean:
                out[arg.key] = given.boolean(arg.key);
                break;
            case ArgKind::OptionalBoolean:
                out[arg.key] = to_json_value(given.optional_boolean(arg.key));
                break;
            case ArgKind::U32:
                out[arg.key] = given.u32(arg.key);
                break;
            case ArgKind::I64:
                out[arg.key] = given.i64(arg.key);
                break;
            case ArgKind::TextList:
                out[arg.key] = to_json_value(given.texts(arg.key));
                break;
            case ArgKind::Record:
                // The type asked for has to be the one the record's reader produces, which for
                // object_reader is JsonValue.
                out[arg.key] = given.record<JsonValue>(arg.key);
                break;
            }
        }
        return out;
    };
}

// Stands in for a record's own reader: any JSON object, refused by kind otherwise.
RecordArgReader object_reader(std::string_view record) {
    return record_arg_reader([name = std::string(record)](const JsonValue& value) -> Result<JsonValue> {
        if (!value.is_object()) {
            // The expected type is worded as `struct ` and the record name, so for `UserSettings`
            // the error speaks of `struct UserSettings`.
            return fail(json_invalid_type(value, "struct " + name));
        }
        return value;
    });
}

// A syntax error comes back as a failed result that carries the file name. Exceptions thrown while
// fields are picked out are left for load_golden_cases to catch.
Result<std::vector<GoldenCase>> read_case_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto document = parse_json(text.str());
    if (!document) {
        return fail(document.error().context(file.filename().string()));
    }
    std::vector<GoldenCase> cases;
    for (const JsonValue& entry : (*document)["cases"]) {
        GoldenCase c;
        c.name = entry.at("name").get<std::string>();
        c.command = entry.at("cmd").get<std::string>();
        // `argsText` is passed on as it stands, which lets a case hold text that is not valid
        // JSON; otherwise `args` is written out as text.
        c.args_text = entry.contains("argsText") ? entry["argsText"].get<std::string>() : write_json(entry.at("args"));
        c.answer = entry.at("answer");
        cases.push_back(std::move(c));
    }
    return cases;
}

std::vector<GoldenCase> load_golden_cases() {
    std::vector<GoldenCase> cases;
    std::set<std::string> names;
    try {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(HOARDLINE_COMMAND_DATA_DIR)) {
            if (entry.path().extension() == ".json") {
                files.push_back(entry.path());
            }
        }
        // Directory iteration has no specified order, so sorting keeps the order of the cases the
        // same from run to run.
        std::ranges::sort(files);
        for (const auto& file : files) {
            auto loaded = read_case_file(file);
            if (!loaded) {
                return {GoldenCase{.name = "LoadFailure", .load_error = loaded.error().full_text()}};
            }
            for (GoldenCase& c : *loaded) {
                // Case names become test names, which gtest needs to be unique. The set spans all
                // files, so a repeat in another file is caught too.
                if (!names.insert(c.name).second) {
                    return {GoldenCase{.name = "LoadFailure", .load_error = "case name used twice: " + c.name}};
                }
                cases.push_back(std::move(c));
            }
        }
    } catch (const std::exception& e) {
        return {GoldenCase{.name = "LoadFailure", .load_error = e.what()}};
    }
    // Without cases there would be no test to fail, so missing data becomes a case of its own.
    if (cases.empty()) {
        return {GoldenCase{.name = "LoadFailure", .load_error = "no cases found"}};
    }
    return cases;
}

class GoldenCommand : public test_support::DispatchTest, public ::testing::WithParamInterface<GoldenCase> {
protected:
    void SetUp() override {
        DispatchTest::SetUp();
        auto recorded = command_test::recorded_commands();
        ASSERT_TRUE(recorded) << recorded.error().full_text();
        // The table is copied and not moved into the registry, because the loop below still reads
        // it.
        registry_ = std::make_shared<CommandRegistry>(*recorded);
        for (const CommandDescription& command : *recorded) {
            // Finds the command's first record argument, if it has one. The registry refuses both
            // a record without a reader and a reader without a record, so an empty reader is
            // passed when none is found.
            const auto record = std::ranges::find(command.args, ArgKind::Record, &ArgRule::kind);
            add(command.name, echo_arguments(command),
                record == command.args.end() ? RecordArgReader{} : object_reader(record->record));
        }
    }
};

TEST_P(GoldenCommand, AnswersAsRecorded) {
    const GoldenCase& c = GetParam();
    ASSERT_TRUE(c.load_error.empty()) << c.load_error;
    CommandAnswer answer = call(c.command, c.args_text);
    if (c.answer.contains("ok")) {
        EXPECT_TRUE(answer.ok) << answer.body;
        // Answers are compared as text, so the order of keys counts as well as the values.
        EXPECT_EQ(answer.body, write_json(c.answer["ok"]));
    } else {
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.body, c.answer.at("error").get<std::string>());
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, GoldenCommand, ::testing::ValuesIn(load_golden_cases()),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) { return info.param.name; });

// The recorded argument errors of the built commands, answered through their own typed declarations.
// Reading stops at the first argument that cannot be read, so no real handler runs.
std::vector<GoldenCase> declared_argument_error_cases() {
    CommandRegistry built;
    if (Status registered = register_all_commands(built); !registered) {
        return {GoldenCase{.name = "LoadFailure", .load_error = registered.error().full_text()}};
    }
    std::vector<GoldenCase> cases;
    for (GoldenCase& c : load_golden_cases()) {
        if (!c.load_error.empty()) {
            // Passed on as the only case, so that this suite also fails with the loading error
            // instead of having nothing to run.
            return {std::move(c)};
        }
        // Leaves out commands without a declaration and cases that expect success, since a success
        // would mean running the real handler.
        if (built.find(c.command) == nullptr || !c.answer.contains("error")) {
            continue;
        }
        const auto error = c.answer["error"].get<std::string>();
        // The match is case-sensitive: `command ` in lower case is kept, while an answer such as
        // `Command cmd_nope not found` is not an argument error and is dropped.
        if (error.starts_with("invalid args") || error.starts_with("command ")) {
            cases.push_back(std::move(c));
        }
    }
    return cases;
}

class DeclaredCommand : public test_support::DispatchTest, public ::testing::WithParamInterface<GoldenCase> {
protected:
    void SetUp() override {
        DispatchTest::SetUp();
        // Fills the registry that the base set-up provides, so that set-up must have run first.
        auto registered = register_all_commands(*registry_);
        ASSERT_TRUE(registered) << registered.error().full_text();
    }
};

TEST_P(DeclaredCommand, RefusesItsArgumentsAsRecorded) {
    const GoldenCase& c = GetParam();
    ASSERT_TRUE(c.load_error.empty()) << c.load_error;
    CommandAnswer answer = call(c.command, c.args_text);
    EXPECT_FALSE(answer.ok);
    // `error` is present in every case that gets this far: the filter drops cases without it, and
    // load failures stop at the assertion above.
    EXPECT_EQ(answer.body, c.answer.at("error").get<std::string>());
}

INSTANTIATE_TEST_SUITE_P(ArgumentErrors, DeclaredCommand, ::testing::ValuesIn(declared_argument_error_cases()),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) { return info.param.name; });

} // namespace
} // namespace hoardline
