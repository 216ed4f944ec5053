/*
 * Checks how a command's argument struct drives its description, the reading of its JSON and its
 * registration and dispatch. One struct with a member of each argument kind is described and then
 * read in two ways that must agree. A small token struct serves for the registry's refusals and
 * for a run through the dispatcher. Compile-time checks settle which handler context gives access
 * to the application handle.
 */
#include "commands/command.hpp"
#include "commands/command_registry.hpp"
#include "common/json_reader.hpp"
#include "support/testing/dispatch_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace hoardline {
namespace {

// Stands for an argument that is an object of its own and needs a conversion function.
struct Vault {
    std::string name;
};

Result<Vault> vault_from_value(const JsonValue& value) {
    if (!value.is_object()) {
        // The error names the type as "struct NewVault", while the declaration below passes
        // "NewVault" without the first word.
        return fail(json_invalid_type(value, "struct NewVault"));
    }
    // A missing name reads as an empty string, so {} is a valid vault.
    return Vault{.name = value.value("name", std::string())};
}

// FIELDS ties each JSON name to a member. Its order is the order of the description and decides
// which of several bad arguments is reported first, so moving an entry changes results.
struct EveryKindArgs {
    std::string text;
    std::optional<std::string> optional_text;
    bool boolean = false;
    std::optional<bool> optional_boolean;
    std::uint32_t u32 = 0;
    std::int64_t i64 = 0;
    std::vector<std::string> texts;
    Vault vault;
    static constexpr std::tuple FIELDS{arg("text", &EveryKindArgs::text),
                                       arg("optionalText", &EveryKindArgs::optional_text),
                                       arg("boolean", &EveryKindArgs::boolean),
                                       arg("optionalBoolean", &EveryKindArgs::optional_boolean),
                                       arg("u32", &EveryKindArgs::u32),
                                       arg("i64", &EveryKindArgs::i64),
                                       arg("texts", &EveryKindArgs::texts),
                                       record_arg("vault", &EveryKindArgs::vault, "NewVault", vault_from_value)};
};

// Only the record needs its type name spelled out. For the others the kind follows from the
// member: std::string gives Text, and std::optional<std::string> gives OptionalText.
TEST(CommandDeclaration, KindsFollowTheMemberTypesInFieldOrder) {
    using enum ArgKind;
    EXPECT_THAT(describe_args<EveryKindArgs>(),
                ::testing::ElementsAre(ArgRule{"text", Text}, ArgRule{"optionalText", OptionalText},
                                       ArgRule{"boolean", Boolean}, ArgRule{"optionalBoolean", OptionalBoolean},
                                       ArgRule{"u32", U32}, ArgRule{"i64", I64}, ArgRule{"texts", TextList},
                                       ArgRule{"vault", Record, "NewVault"}));
    // A command without arguments has an empty description.
    EXPECT_TRUE(describe_args<NoArgs>().empty());
}

// The typed reading against the reading by description, which the golden replays pin down: the same
// first error, or the same values.
struct ReadCase {
    const char* name;
    const char* args;
};

// Each case holds only a name and JSON text, with no expected result: the two readings are
// measured against each other.
class TypedReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(TypedReading, MatchesTheReadingByDescription) {
    const auto args = JsonValue::parse(GetParam().args);
    // The description comes from the same FIELDS as the typed reading, so both see the same names,
    // kinds and order.
    const CommandDescription description{.name = "cmd_byos_add_vault", .args = describe_args<EveryKindArgs>()};
    auto typed = read_args<EveryKindArgs>(description.name, args);
    // The reading by description knows no member types, so the conversion for the record has to be
    // passed in.
    auto described = read_command_args(description, args, record_arg_reader(vault_from_value));
    // This must stop the test on a difference, because the lines below open either both errors or
    // both values.
    ASSERT_EQ(typed.has_value(), described.has_value());
    if (!typed) {
        // The full error text is compared, so the readings must agree on the argument and the
        // wording as well as on failing.
        EXPECT_EQ(typed.error().full_text(), described.error().full_text());
        return;
    }
    // The typed side uses members and the other side looks up JSON names, so a name tied to the
    // wrong member shows up here.
    EXPECT_EQ(typed->text, described->text("text"));
    EXPECT_EQ(typed->optional_text, described->optional_text("optionalText"));
    EXPECT_EQ(typed->boolean, described->boolean("boolean"));
    EXPECT_EQ(typed->optional_boolean, described->optional_boolean("optionalBoolean"));
    EXPECT_EQ(typed->u32, described->u32("u32"));
    EXPECT_EQ(typed->i64, described->i64("i64"));
    EXPECT_EQ(typed->texts, described->texts("texts"));
    EXPECT_EQ(typed->vault.name, described->record<Vault>("vault").name);
}

// The numbers in the first case are the limits of their types: 4294967295 is the largest u32 and
// -9223372036854775808 the smallest i64. The second case has one optional as null, one absent, and
// a key that no field declares. In the third, text, boolean, u32 and texts are all missing, and
// text comes first in FIELDS. The fourth has a wrong optionalText ahead of the missing boolean.
// Each later case spoils one argument and leaves the required ones before it valid.
INSTANTIATE_TEST_SUITE_P(
    Cases, TypedReading,
    ::testing::Values(
        ReadCase{"AllGiven", R"({"text":"t","optionalText":"o","boolean":true,"optionalBoolean":false,)"
                             R"("u32":4294967295,"i64":-9223372036854775808,"texts":["a","b"],"vault":{"name":"v"}})"},
        ReadCase{"OptionalsAbsentOrNull", R"({"text":"","optionalText":null,"boolean":false,"u32":0,"i64":0,)"
                                          R"("texts":[],"vault":{},"extra":1})"},
        ReadCase{"FirstOfSeveralMissingInFieldOrder", R"({"vault":{},"i64":1})"},
        ReadCase{"WrongTypeBeforeAMissingKey", R"({"text":"t","optionalText":7})"},
        ReadCase{"NegativeU32", R"({"text":"t","boolean":true,"u32":-1,"i64":0,"texts":[],"vault":{}})"},
        ReadCase{"FractionalI64", R"({"text":"t","boolean":true,"u32":1,"i64":1.5,"texts":[],"vault":{}})"},
        ReadCase{"ListOfNumbers", R"({"text":"t","boolean":true,"u32":1,"i64":1,"texts":[1],"vault":{}})"},
        ReadCase{"RecordNotAnObject", R"({"text":"t","boolean":true,"u32":1,"i64":1,"texts":[],"vault":[]})"},
        ReadCase{"RecordMissing", R"({"text":"t","boolean":true,"u32":1,"i64":1,"texts":[]})"}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// The JSON name "logoutToken" and the member's name differ, so a dispatch that fills the member
// has gone through FIELDS.
struct TokenArgs {
    std::string logout_token;
    static constexpr std::tuple FIELDS{arg("logoutToken", &TokenArgs::logout_token)};
};

TEST(CommandDeclaration, RegistrationRefusesUnknownNamesSecondDeclarationsAndMissingHandlers) {
    const auto echo = [](CommandContext&, const TokenArgs& args) -> Result<JsonValue> {
        return JsonValue(args.logout_token);
    };
    CommandRegistry registry;
    // This first declaration must succeed, since the check for a second one depends on it.
    ASSERT_TRUE(registry.add(Command<TokenArgs>{.name = "cmd_abort_logout", .handler = echo}));
    // Returns the refusal's message, or an empty string if the command was accepted, so that an
    // unexpected success also fails the comparison.
    const auto refusal = [&registry](Command<TokenArgs> command) {
        Status added = registry.add(std::move(command));
        return added ? std::string() : added.error().message();
    };
    EXPECT_EQ(refusal({.name = "cmd_nope", .handler = echo}), "cmd_nope is not in the command table");
    EXPECT_EQ(refusal({.name = "cmd_abort_logout", .handler = echo}), "cmd_abort_logout is registered twice");
    // The name is known and not yet taken, so the missing handler is the only reason left to
    // refuse it.
    EXPECT_EQ(refusal({.name = "cmd_logout"}), "cmd_logout was registered without a handler");
    // add_commands stops at the first refusal.
    Status added = add_commands(registry, Command<TokenArgs>{.name = "cmd_nope", .handler = echo},
                                Command<TokenArgs>{.name = "cmd_logout", .handler = echo});
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().message(), "cmd_nope is not in the command table");
    // Finding nothing also shows that the earlier declaration without a handler left no entry
    // behind.
    EXPECT_EQ(registry.find("cmd_logout"), nullptr);
}

using test_support::AnswerSlot;
// The plain dispatch fixture: a declared command needs no recorded table.
using DeclaredDispatch = test_support::DispatchTest;

// Registers three commands: one set to run synchronously with typed arguments, one with the plain
// context and one with the application context. They are then called by name with JSON text, as a
// caller would.
TEST_F(DeclaredDispatch, ADeclaredCommandRunsAsDeclaredWithItsTypedArguments) {
    std::thread::id ran_on;
    // The handler notes its thread, which is how the test later tells where it ran.
    ASSERT_TRUE(registry_->add(
        Command<TokenArgs>{.name = "cmd_abort_logout",
                           .runs = Runs::Sync,
                           .handler = [&ran_on](CommandContext& context, const TokenArgs& args) -> Result<JsonValue> {
                               ran_on = std::this_thread::get_id();
                               return JsonValue(std::string(context.command()) + " " + args.logout_token);
                           }}));
    ASSERT_TRUE(registry_->add(Command<NoArgs>{
        .name = "cmd_list_folders", .handler = [](CommandContext& context, const NoArgs&) -> Result<JsonValue> {
            return JsonValue(std::string(context.command()));
        }}));
    // The handler reads a member of the application handle, so the answer "true" shows that a
    // usable handle arrived.
    ASSERT_TRUE(registry_->add(Command<NoArgs>{
        .name = "cmd_kopia_maintenance", .handler = [](AppCommandContext& context, const NoArgs&) -> Result<JsonValue> {
            return JsonValue(context.app().events != nullptr);
        }}));

    AnswerSlot slot;
    dispatcher().invoke("cmd_abort_logout", R"({"logoutToken":"t-1"})", slot.reply());
    // Checked without waiting: a synchronous command has answered by the time invoke returns.
    ASSERT_TRUE(slot.answered());
    // The handler must have run on the thread that called invoke.
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    // The body is JSON text, so a string answer carries its quotes.
    EXPECT_EQ(slot.wait().body, R"("cmd_abort_logout t-1")");
    // Whether a command receives the application handle follows from the context its handler takes.
    EXPECT_FALSE(registry_->find("cmd_list_folders")->description.app);
    EXPECT_EQ(call("cmd_list_folders", "{}").body, R"("cmd_list_folders")");
    EXPECT_TRUE(registry_->find("cmd_kopia_maintenance")->description.app);
    EXPECT_EQ(call("cmd_kopia_maintenance", "{}").body, "true");
}

// A handler that takes the plain context cannot reach for the application handle: it does not compile.
template <typename Context>
concept ReachesTheApplicationHandle = requires(Context& context) {
    // The expression is only checked for validity and never run, so a missing app() makes the
    // concept false and not an error.
    context.app();
};
// Both directions are asserted. The second shows that the concept can be true, so the first does
// not hold merely because the expression is never valid.
static_assert(!ReachesTheApplicationHandle<CommandContext>);
static_assert(ReachesTheApplicationHandle<AppCommandContext>);

} // namespace
} // namespace hoardline
