/*
 * Checks the JSON records for account workspaces and for the reply to a workspace switch. Accepted
 * lists are read and written again, then compared with the exact expected text, which pins key
 * order and explicit nulls. Replies that must be refused, and a few unusual ones that must be
 * accepted, run through parameterised tables built on expect_read. The sample texts at the top
 * feed both groups, so a change to one of them reaches many cases.
 */
#include "common/json_writer.hpp"
#include "record_cases.hpp"
#include "records/workspace_records.hpp"

namespace hoardline {
namespace {

using record_cases::CaseName;
using record_cases::expect_read;
using record_cases::ReadCase;

// Leaves out organizationId, customerId and lifecycleState, the three fields a reply may omit.
const std::string PERSONAL_IN = R"({"id":"service:7","serviceId":7,"kind":"personal","label":"Me",)"
                                R"("serviceStatus":"active","available":true,"current":true})";
// The three omitted fields come back as explicit nulls, each at its fixed place in the key order.
const std::string PERSONAL_OUT = R"({"id":"service:7","serviceId":7,"kind":"personal","label":"Me",)"
                                 R"("organizationId":null,"customerId":null,"serviceStatus":"active",)"
                                 R"("lifecycleState":null,"available":true,"current":true})";
// Lists the known keys in the reverse of the written order and adds an unknown "seats". The
// serviceId is 2^64 - 1, the largest u64, so passing it through a signed or floating-point number
// would change its digits.
const std::string TEAM_IN = R"({"current":false,"available":false,"lifecycleState":"suspended","serviceStatus":"",)"
                            R"("customerId":"c-1","organizationId":"o-1","label":"Team \"A\"","kind":"organization",)"
                            R"("serviceId":18446744073709551615,"id":"service:18446744073709551615","seats":4})";
// The keys are back in fixed order and "seats" is gone. The empty serviceStatus stays an empty
// string and does not turn into null.
const std::string TEAM_OUT = R"({"id":"service:18446744073709551615","serviceId":18446744073709551615,)"
                             R"("kind":"organization","label":"Team \"A\"","organizationId":"o-1","customerId":"c-1",)"
                             R"("serviceStatus":"","lifecycleState":"suspended","available":false,"current":false})";

// Wraps ready-made JSON elements, already joined by commas, in the reply object; an empty string
// gives an empty array.
std::string list_of(const std::string& elements) {
    return R"({"workspaces":[)" + elements + "]}";
}

TEST(WorkspaceList, WritesWorkspacesInOrderWithEveryKey) {
    // The personal workspace appears on both sides of the team one, so sorting the list or
    // dropping duplicates would break the comparison below.
    const Result<AccountWorkspacesResponse> list =
        deserialize_account_workspaces_response(list_of(PERSONAL_IN + "," + TEAM_IN + "," + PERSONAL_IN));
    ASSERT_TRUE(list.has_value()) << list.error().full_text();
    ASSERT_EQ(list->workspaces.size(), 3U);
    EXPECT_EQ(write_json(account_workspaces_to_json(list->workspaces)),
              list_of(PERSONAL_OUT + "," + TEAM_OUT + "," + PERSONAL_OUT));
    // Index 1 is the team workspace; written alone it must give the same text as it does inside
    // the list.
    EXPECT_EQ(write_json(account_workspace_to_json(list->workspaces[1])), TEAM_OUT);
}

TEST(WorkspaceList, EmptyListWrittenAsEmptyArray) {
    const Result<AccountWorkspacesResponse> list = deserialize_account_workspaces_response(list_of(""));
    ASSERT_TRUE(list.has_value()) << list.error().full_text();
    EXPECT_EQ(write_json(account_workspaces_to_json(list->workspaces)), R"({"workspaces":[]})");
}

using WorkspaceListRead = testing::TestWithParam<ReadCase<AccountWorkspacesResponse>>;

// Despite the test's name the table also holds a reply that must be accepted,
// WorkspaceInArrayForm, whose expectation is a record instead of an error text.
TEST_P(WorkspaceListRead, RefusesBadReplies) {
    expect_read(deserialize_account_workspaces_response(GetParam().text), GetParam().want);
}

// Parses the good sample, drops one key and writes it again, so the absent key is the one thing
// wrong with the reply.
std::string personal_without(const std::string& key) {
    JsonValue workspace = parse_json(PERSONAL_IN).value();
    workspace.erase(key);
    return list_of(write_json(workspace));
}

std::string personal_with(const std::string& key, const std::string& value) {
    JsonValue workspace = parse_json(PERSONAL_IN).value();
    workspace[key] = parse_json(value).value();
    return list_of(write_json(workspace));
}

// With several fields absent the error names the earliest in field order, so a reply lacking id
// and label reports id. A serviceId must be a non-negative integer: 7.0 is refused although it
// equals 7, and so are "7" and -7. One bad element fails the whole list, so no shortened list is
// returned. The array form needs all ten values in written key order, with null standing for an
// absent optional one.
INSTANTIATE_TEST_SUITE_P(
    Cases, WorkspaceListRead,
    testing::Values(
        ReadCase<AccountWorkspacesResponse>{"MissingAvailable", personal_without("available"),
                                            "missing field `available`"},
        ReadCase<AccountWorkspacesResponse>{"MissingCurrent", personal_without("current"), "missing field `current`"},
        ReadCase<AccountWorkspacesResponse>{"MissingServiceStatus", personal_without("serviceStatus"),
                                            "missing field `serviceStatus`"},
        ReadCase<AccountWorkspacesResponse>{
            "MissingIdAndLabelNamesId",
            list_of(R"({"serviceId":7,"kind":"personal","serviceStatus":"a","available":true,"current":true})"),
            "missing field `id`"},
        ReadCase<AccountWorkspacesResponse>{"ServiceIdAsText", personal_with("serviceId", R"("7")"),
                                            "invalid type: string, expected u64"},
        ReadCase<AccountWorkspacesResponse>{"ServiceIdWithFraction", personal_with("serviceId", "7.0"),
                                            "invalid type: floating point, expected u64"},
        ReadCase<AccountWorkspacesResponse>{"ServiceIdNegative", personal_with("serviceId", "-7"),
                                            "invalid value: negative integer, expected u64"},
        ReadCase<AccountWorkspacesResponse>{"LabelNull", personal_with("label", "null"),
                                            "invalid type: null, expected a string"},
        ReadCase<AccountWorkspacesResponse>{"MiscasedServiceIdIsMissing",
                                            list_of(R"({"id":"i","ServiceId":7,"kind":"k","label":"l",)"
                                                    R"("serviceStatus":"s","available":true,"current":true})"),
                                            "missing field `serviceId`"},
        ReadCase<AccountWorkspacesResponse>{"OneBadElementFailsAll", list_of(PERSONAL_IN + ",7"),
                                            "invalid type: integer, expected struct AccountWorkspace"},
        ReadCase<AccountWorkspacesResponse>{"EmptyObject", "{}", "missing field `workspaces`"},
        ReadCase<AccountWorkspacesResponse>{"WorkspacesNull", R"({"workspaces":null})",
                                            "invalid type: null, expected a sequence"},
        ReadCase<AccountWorkspacesResponse>{
            "WorkspaceInArrayForm", list_of(R"(["service:7",7,"personal","Me",null,null,"active",null,true,false])"),
            AccountWorkspacesResponse{{AccountWorkspace{"service:7", 7, "personal", "Me", std::nullopt, std::nullopt,
                                                        "active", std::nullopt, true, false}}}},
        ReadCase<AccountWorkspacesResponse>{"WorkspaceArrayTooShort", list_of(R"(["service:7",7])"),
                                            "invalid length 2, expected struct AccountWorkspace with 10 elements"},
        ReadCase<AccountWorkspacesResponse>{"RepeatedKey", R"({"workspaces":[],"workspaces":[]})",
                                            "duplicate field `workspaces`"}),
    CaseName{});

using SwitchResponseRead = testing::TestWithParam<ReadCase<AccountWorkspaceSwitchResponse>>;

// Strictness here concerns the required fields and their types; an extra key such as refreshToken
// is still let through and dropped.
TEST_P(SwitchResponseRead, ReadsStrictly) {
    expect_read(deserialize_workspace_switch_response(GetParam().text), GetParam().want);
}

// The record PERSONAL_IN must read as, with the three omitted fields empty. Keep the two in step.
const AccountWorkspace PERSONAL{"service:7",  7,        "personal",   "Me", std::nullopt,
                                std::nullopt, "active", std::nullopt, true, true};

// The token must be present and be a string, and null counts as a wrong type, not as absence. The
// workspace is required as well, so a reply with a token alone is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchResponseRead,
    testing::Values(
        ReadCase<AccountWorkspaceSwitchResponse>{"RefreshTokenDropped",
                                                 R"({"token":"t","refreshToken":"r","workspace":)" + PERSONAL_IN + "}",
                                                 AccountWorkspaceSwitchResponse{"t", PERSONAL}},
        ReadCase<AccountWorkspaceSwitchResponse>{"MissingToken", R"({"workspace":)" + PERSONAL_IN + "}",
                                                 "missing field `token`"},
        ReadCase<AccountWorkspaceSwitchResponse>{"NullToken", R"({"token":null,"workspace":)" + PERSONAL_IN + "}",
                                                 "invalid type: null, expected a string"},
        ReadCase<AccountWorkspaceSwitchResponse>{"MissingWorkspace", R"({"token":"t"})", "missing field `workspace`"},
        ReadCase<AccountWorkspaceSwitchResponse>{
            "NotARecord", R"("t")", "invalid type: string, expected struct AccountWorkspaceSwitchResponse"}),
    CaseName{});

} // namespace
} // namespace hoardline
