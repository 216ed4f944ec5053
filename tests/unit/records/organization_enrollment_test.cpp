/*
 * Covers reading the two replies of organization enrollment: the preview, which nests several
 * small records, and the redeem reply, which holds an installation and two strings. Both are read
 * strictly from JSON text, and each case expects either a complete record or an error message. The
 * cases vary object and array forms, missing or repeated keys and wrong types at different depths.
 */
#include "record_cases.hpp"
#include "records/organization_enrollment.hpp"

namespace hoardline {
namespace {

using record_cases::CaseName;
using record_cases::expect_read;
using record_cases::ReadCase;

// The nested braces mirror the JSON: response, then enrollment, then organization, customer,
// installation and expiry. Cases with different input shapes compare against this same record to
// show that the shapes are equivalent.
const OrganizationEnrollmentPreviewResponse PREVIEW{
    {{"Acme"}, {"Acme Labs"}, {"srv-01", "linux"}, "2026-03-01T10:00:00Z"}};

// Both arguments are raw JSON rather than plain strings, so a text value must bring its own
// quotes, as the default expiry does. Passing "null" therefore writes a JSON null, while an empty
// expires leaves out the key together with its comma. These produce two different errors: a wrong
// type and a missing field.
std::string preview_with(const std::string& installation, const std::string& expires = R"("2026-03-01T10:00:00Z")") {
    return R"({"enrollment":{"organization":{"name":"Acme"},"customer":{"displayName":"Acme Labs"},)"
           R"("installation":)" +
           installation + (expires.empty() ? "" : R"(,"expiresAt":)" + expires) + "}}";
}

using PreviewRead = testing::TestWithParam<ReadCase<OrganizationEnrollmentPreviewResponse>>;

TEST_P(PreviewRead, ReadsStrictly) {
    expect_read(deserialize_enrollment_preview_response(GetParam().text), GetParam().want);
}

// Extra keys are dropped at each level, whatever their value. The array form works at each level
// as well: the outermost array has one element, the enrollment inside it has four, and the
// installation has two. Forms can also be mixed, as in the too-short case, where an object holds
// an enrollment array. An empty platform string is a valid value, but a missing platform is not.
// Errors name the innermost record that failed, not the whole response.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewRead,
    testing::Values(
        ReadCase<OrganizationEnrollmentPreviewResponse>{
            "Object", preview_with(R"({"serverLabel":"srv-01","platform":"linux"})"), PREVIEW},
        ReadCase<OrganizationEnrollmentPreviewResponse>{
            "ExtraKeysAtEveryLevelDropped",
            R"({"v":1,"enrollment":{"organization":{"name":"Acme","id":"o"},"customer":{"displayName":"Acme Labs",)"
            R"("tier":[1]},"installation":{"serverLabel":"srv-01","platform":"linux","os":{}},)"
            R"("expiresAt":"2026-03-01T10:00:00Z","tokenId":null}})",
            PREVIEW},
        ReadCase<OrganizationEnrollmentPreviewResponse>{
            "NestedArrayForms", R"([[["Acme"],["Acme Labs"],["srv-01","linux"],"2026-03-01T10:00:00Z"]])", PREVIEW},
        ReadCase<OrganizationEnrollmentPreviewResponse>{
            "EmptyPlatformKept", preview_with(R"({"serverLabel":"srv-01","platform":""})"),
            OrganizationEnrollmentPreviewResponse{{{"Acme"}, {"Acme Labs"}, {"srv-01", ""}, "2026-03-01T10:00:00Z"}}},
        ReadCase<OrganizationEnrollmentPreviewResponse>{
            "MissingExpiresAt", preview_with(R"({"serverLabel":"srv-01","platform":"linux"})", ""),
            "missing field `expiresAt`"},
        ReadCase<OrganizationEnrollmentPreviewResponse>{
            "NullExpiresAt", preview_with(R"({"serverLabel":"srv-01","platform":"linux"})", "null"),
            "invalid type: null, expected a string"},
        ReadCase<OrganizationEnrollmentPreviewResponse>{"MissingPlatform", preview_with(R"({"serverLabel":"s"})"),
                                                        "missing field `platform`"},
        ReadCase<OrganizationEnrollmentPreviewResponse>{
            "InstallationAsText", preview_with(R"("srv-01")"),
            "invalid type: string, expected struct OrganizationEnrollmentInstallationPreview"},
        ReadCase<OrganizationEnrollmentPreviewResponse>{
            "InstallationArrayTooShort", R"({"enrollment":[["Acme"],["Acme Labs"],["s"],"2026-03-01T10:00:00Z"]})",
            "invalid length 1, expected struct OrganizationEnrollmentInstallationPreview with 2 elements"},
        ReadCase<OrganizationEnrollmentPreviewResponse>{
            "NotARecord", "5", "invalid type: integer, expected struct OrganizationEnrollmentPreviewResponse"}),
    CaseName{});

using RedeemRead = testing::TestWithParam<ReadCase<OrganizationEnrollmentRedeemResponse>>;

TEST_P(RedeemRead, ReadsStrictly) {
    expect_read(deserialize_enrollment_redeem_response(GetParam().text), GetParam().want);
}

// A complete JSON object, which lets it be pasted after a key in the object cases or used as the
// first element in the array cases.
const std::string INSTALLATION = R"({"id":"inst-1","serverLabel":"srv-01","connectedAt":"2026-03-01T10:00:00Z"})";
// The three installation values stand in their own braces, followed by the device credential and
// the account token. This is also the element order the array form uses.
const OrganizationEnrollmentRedeemResponse REDEEMED{{"inst-1", "srv-01", "2026-03-01T10:00:00Z"}, "dc", "at"};

// All three fields are required, so an array of two fails and names the expected 3 elements, while
// an array of four fails for having too many. A repeated installation is refused even though both
// copies are identical, so neither the first nor the last silently wins. A fault inside the
// installation, such as a missing connectedAt, fails the whole response, and the message gives the
// field name without its parent.
INSTANTIATE_TEST_SUITE_P(
    Cases, RedeemRead,
    testing::Values(
        ReadCase<OrganizationEnrollmentRedeemResponse>{
            "Object", R"({"installation":)" + INSTALLATION + R"(,"deviceCredential":"dc","accountToken":"at"})",
            REDEEMED},
        ReadCase<OrganizationEnrollmentRedeemResponse>{"ArrayOfObjectAndTwoStrings",
                                                       "[" + INSTALLATION + R"(,"dc","at"])", REDEEMED},
        ReadCase<OrganizationEnrollmentRedeemResponse>{
            "ArrayOfTwo", "[" + INSTALLATION + R"(,"dc"])",
            "invalid length 2, expected struct OrganizationEnrollmentRedeemResponse with 3 elements"},
        ReadCase<OrganizationEnrollmentRedeemResponse>{"ArrayOfFour", "[" + INSTALLATION + R"(,"dc","at","x"])",
                                                       "invalid length 4, expected fewer elements in array"},
        ReadCase<OrganizationEnrollmentRedeemResponse>{
            "MissingAccountToken", R"({"installation":)" + INSTALLATION + R"(,"deviceCredential":"dc"})",
            "missing field `accountToken`"},
        ReadCase<OrganizationEnrollmentRedeemResponse>{"InstallationTwice",
                                                       R"({"installation":)" + INSTALLATION + R"(,"installation":)" +
                                                           INSTALLATION +
                                                           R"(,"deviceCredential":"dc","accountToken":"at"})",
                                                       "duplicate field `installation`"},
        ReadCase<OrganizationEnrollmentRedeemResponse>{
            "InstallationMissingConnectedAt",
            R"({"installation":{"id":"i","serverLabel":"s"},"deviceCredential":"dc","accountToken":"at"})",
            "missing field `connectedAt`"},
        ReadCase<OrganizationEnrollmentRedeemResponse>{"CredentialAsNumber",
                                                       R"({"installation":)" + INSTALLATION +
                                                           R"(,"deviceCredential":1,"accountToken":"at"})",
                                                       "invalid type: integer, expected a string"}),
    CaseName{});

} // namespace
} // namespace hoardline
