/*
 * Checks how the fake service stores an account's encrypted master key and its versioned envelope.
 * VaultTest signs in during set-up and keeps the bearer token that its requests share. An envelope
 * is first created with POST, which needs the account password, and then replaced with PUT, which
 * needs the current revision and the same verifier. The rotation cases start from revision 1 and
 * check both the reply and the stored account, so a refusal that still changed state would be
 * noticed.
 */
#include "fake_service_fixture.hpp"

namespace hoardline::fake::test_support {
namespace {

// Builds an envelope that differs between calls only in its revision. The "serviceAdded" member is
// extra content that must survive storage: the sign-in test compares the whole document with what
// login returns.
Json envelope(std::uint64_t revision) {
    return Json{{"version", 1},
                {"revision", revision},
                {"keyId", "kid-0123456789abcdef"},
                {"slots", Json::array({Json{{"id", "slot-password"}, {"type", "password"}},
                                       Json{{"id", "slot-recovery"}, {"type", "offline_recovery"}}})},
                {"serviceAdded", Json{{"kept", true}}}};
}

class VaultTest : public FakeServiceTest {
protected:
    void SetUp() override {
        // The base set-up has to come first, since token() belongs to the fixture it prepares.
        FakeServiceTest::SetUp();
        bearer = token();
    }

    // Sends revision 1 each time, so a repeated call with the same verifier is an identical
    // confirmation, and only the password and verifier can make it fail.
    HttpReply initialize(const std::string& password, const std::string& verifier = "verifier-a") {
        return send("POST", "/auth/master-key-envelope",
                    Json{{"currentPassword", password}, {"verifier", verifier}, {"envelope", envelope(1)}}, bearer);
    }

    std::string bearer;
};

TEST_F(VaultTest, ANewVaultIsRegisteredThenItsEnvelopeInitialized) {
    auto fresh =
        send("POST", "/auth/login", Json{{"email", EMAIL}, {"password", PASSWORD}, {"persistentSession", true}});
    // contains() is also true for a member holding null, so these checks require the members to be
    // absent, not merely null.
    EXPECT_FALSE(fresh.json().contains("encryptedMasterKey"));
    EXPECT_FALSE(fresh.json().contains("encryptedMasterKeyEnvelope"));

    EXPECT_EQ(send("POST", "/auth/master-key", Json{{"encryptedMasterKey", "legacy-text"}}, bearer).status, 200);
    // The refused second write must not replace the first text; the login further down still
    // returns "legacy-text".
    EXPECT_EQ(send("POST", "/auth/master-key", Json{{"encryptedMasterKey", "other"}}, bearer).json()["error"],
              "master_key_exists");

    // The wrong password comes first, while no envelope exists, so the 403 is about the password
    // alone. The following call reporting "initialized" shows that the refusal stored nothing.
    auto refused = initialize("wrong password");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.json()["message"], "The account password is not correct");
    auto written = initialize(PASSWORD);
    ASSERT_EQ(written.status, 200) << written.body;
    EXPECT_EQ(written.json(), (Json{{"success", true}, {"version", 1}, {"revision", 1}, {"initialized", true}}));
    // The same confirmation may be sent again; an envelope of another key may not replace it.
    EXPECT_EQ(initialize(PASSWORD).status, 200);
    EXPECT_EQ(initialize(PASSWORD, "verifier-b").json()["error"], "envelope_exists");

    auto signed_in =
        send("POST", "/auth/login", Json{{"email", EMAIL}, {"password", PASSWORD}, {"persistentSession", true}});
    auto reply = signed_in.json();
    EXPECT_EQ(reply["encryptedMasterKey"], "legacy-text");
    ASSERT_TRUE(reply["encryptedMasterKeyEnvelope"].is_string());
    // Login delivers the envelope as a string of JSON text, not as a nested object, so it needs a
    // parse of its own before the comparison.
    EXPECT_EQ(Json::parse(reply["encryptedMasterKeyEnvelope"].get<std::string>()), envelope(1));
}

struct RotationCase {
    const char* name;
    // Held as Json rather than a number so that a case can send the revision as the text "1",
    // which must be refused.
    Json expected_revision;
    std::uint64_t new_revision;
    const char* verifier;
    int status;
    const char* error; // empty on success
};

class EnvelopeRotation : public VaultTest, public ::testing::WithParamInterface<RotationCase> {};

TEST_P(EnvelopeRotation, NeedsTheCurrentRevisionAndTheSameKey) {
    // Set before the rotation so the test can see it change: a successful rotation clears the
    // flag, a refused one leaves it set.
    service.set_master_key_requires_original_password(EMAIL, true);
    ASSERT_EQ(initialize(PASSWORD).status, 200);
    const auto& param = GetParam();
    auto reply = send("PUT", "/auth/master-key-envelope",
                      Json{{"expectedRevision", param.expected_revision},
                           {"verifier", param.verifier},
                           {"envelope", envelope(param.new_revision)}},
                      bearer);
    EXPECT_EQ(reply.status, param.status) << reply.body;
    // Read after the request, so it shows the outcome. Each refusal must leave revision 1 in
    // place.
    auto stored = service.account(EMAIL)->envelope;
    if (std::string(param.error).empty()) {
        EXPECT_EQ(reply.json()["revision"], param.new_revision);
        EXPECT_EQ((*stored)["revision"], param.new_revision);
        EXPECT_FALSE(service.account(EMAIL)->master_key_requires_original_password);
    } else {
        EXPECT_EQ(reply.json()["error"], param.error);
        EXPECT_EQ((*stored)["revision"], 1);
        EXPECT_TRUE(service.account(EMAIL)->master_key_requires_original_password);
    }
}

// The stored revision is 1 in each case. Expecting 1 and sending 2 succeeds, expecting 0 is a
// conflict (409) even though 1 follows 0, and expecting 1 but sending 3 is invalid (400) because
// the new revision must be exactly one higher.
INSTANTIATE_TEST_SUITE_P(Cases, EnvelopeRotation,
                         ::testing::Values(RotationCase{"NextRevision", 1, 2, "verifier-a", 200, ""},
                                           RotationCase{"StaleRevision", 0, 1, "verifier-a", 409, "revision_conflict"},
                                           RotationCase{"SkippedRevision", 1, 3, "verifier-a", 400, "invalid_revision"},
                                           RotationCase{"OtherKey", 1, 2, "verifier-b", 403, "invalid_verifier"},
                                           RotationCase{"RevisionAsText", "1", 2, "verifier-a", 400,
                                                        "invalid_envelope"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The request equals the one that succeeds as NextRevision; only the missing initialize() call
// makes it fail.
TEST_F(VaultTest, RotationWithoutAnEnvelopeIsRefused) {
    auto reply = send("PUT", "/auth/master-key-envelope",
                      Json{{"expectedRevision", 1}, {"verifier", "verifier-a"}, {"envelope", envelope(2)}}, bearer);
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.json()["error"], "envelope_missing");
}

} // namespace
} // namespace hoardline::fake::test_support
