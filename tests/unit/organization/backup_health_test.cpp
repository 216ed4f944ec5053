/*
 * Checks how the result of a backup reaches the organization service, over two routes that share
 * one stored credential record. A finished backup is queued, kept in the record as the pending
 * event and sent at once with a few attempts; whatever is left over goes out with a later
 * heartbeat cycle, which a background thread repeats. An accepted reply clears the pending event,
 * a failed one keeps it, and a revoked credential removes the whole record. The tests count and
 * parse the requests that the fake service received and read the record back after the calls.
 */
#include "organization/backup_health.hpp"
#include "organization/heartbeat_thread.hpp"
#include "organization/organization_commands.hpp"
#include "support/testing/eventually.hpp"
#include "unit/organization/organization_fixture.hpp"

#include <nlohmann/json.hpp>

namespace hoardline::organization_test {
namespace {

using nlohmann::json;

constexpr const char* HEARTBEAT = "/organization/installations/heartbeat";

// The installation connected through the fake, so that its device credential is one the fake knows.
class BackupHealth : public OrganizationTest {
protected:
    // A fatal failure in the base SetUp returns only from that function, so it is checked here
    // before the fixture is used. The requests made while connecting are dropped at the end, which
    // lets the tests count heartbeats from zero.
    void SetUp() override {
        OrganizationTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        auto connected =
            cmd_redeem_organization_installation(*state, *engine, *fake.issue_setup_token(installation_id));
        ASSERT_TRUE(connected) << connected.error().full_text();
        fake.clear_requests();
    }

    // The error fields are set for a failed backup only. Left unset they do not appear in the JSON
    // at all, so a succeeded event has just three keys.
    OrganizationBackupHeartbeat event(std::string id, bool failed = false) const {
        OrganizationBackupHeartbeat out{.event_id = std::move(id),
                                        .status = failed ? "failed" : "succeeded",
                                        .occurred_at = "2026-06-01T08:00:00+00:00"};
        if (failed) {
            out.error_code = "backup_failed";
            out.error_reason = "Backup failed while creating the encrypted snapshot.";
        }
        return out;
    }

    // Names the account and workspace a backup belongs to, as e-mail::scope. An event is delivered
    // only when both parts match the connected installation.
    std::string account_key() const { return std::string(EMAIL) + "::" + scope(organization_service); }

    std::vector<std::string> heartbeat_bodies() const {
        std::vector<std::string> out;
        for (const auto& request : fake.requests("POST", HEARTBEAT)) {
            out.push_back(request.body);
        }
        return out;
    }

    // Puts an event straight into the record, as an earlier delivery that failed would leave it,
    // so that a cycle can be tested without the queue.
    void keep_pending(const OrganizationBackupHeartbeat& pending) {
        StoredOrganizationInstallation record = *stored();
        record.pending_backup = pending;
        const OrganizationCredentialLock held(credentials());
        ASSERT_TRUE(save_organization_credential(held, record));
    }
};

TEST_F(BackupHealth, ACycleReportsWithTheDeviceCredentialAndAcknowledgesThePendingEvent) {
    ASSERT_TRUE(organization_heartbeat_cycle(*state, credentials()));
    // Without a pending event the key is still sent, with null as its value.
    ASSERT_EQ(heartbeat_bodies(), std::vector<std::string>{R"({"backup":null})"});
    EXPECT_EQ(fake.requests("POST", HEARTBEAT)[0].header("authorization"), "Bearer " + stored()->device_credential);

    keep_pending(event("job-1", true));
    ASSERT_TRUE(organization_heartbeat_cycle(*state, credentials()));
    // The body can be compared as text because nlohmann::json keeps object keys in alphabetical
    // order.
    EXPECT_EQ(heartbeat_bodies()[1],
              R"({"backup":{"errorCode":"backup_failed","errorReason":"Backup failed while creating the encrypted )"
              R"(snapshot.","eventId":"job-1","occurredAt":"2026-06-01T08:00:00+00:00","status":"failed"}})");
    EXPECT_FALSE(stored()->pending_backup);
}

TEST_F(BackupHealth, ACycleSendsNothingWithoutAnUnlockedSessionOfTheInstallationsAccount) {
    // The key is copied so that the vault can be unlocked again after the first cycle. Each
    // state->lock() here lasts for one statement, so the state is not locked while a cycle runs.
    const MasterKey key = *state->lock()->master_key;
    state->lock()->master_key.reset();
    EXPECT_TRUE(organization_heartbeat_cycle(*state, credentials()));
    state->lock()->master_key.emplace(key);
    state->lock()->email = "bob@example.com";
    EXPECT_TRUE(organization_heartbeat_cycle(*state, credentials()));
    state->lock()->email = "  ANN@example.com ";
    EXPECT_TRUE(organization_heartbeat_cycle(*state, credentials()));
    // Three cycles, one request: the locked vault and the other account are skipped without an
    // error, while the last address matches once its blanks and letter case are ignored.
    EXPECT_EQ(heartbeat_bodies().size(), 1u);
}

TEST_F(BackupHealth, RepliesAndRefusalsOfACycle) {
    struct Case {
        int status;
        std::string body;
        std::string error; // empty: the cycle succeeds
    };
    for (const Case& c :
         {Case{503, "down", "Organization installation heartbeat failed (503 Service Unavailable): down"},
          Case{401, R"({"error":"unauthorized"})",
               R"(Organization installation heartbeat failed (401 Unauthorized): {"error":"unauthorized"})"},
          Case{200, "{}", "Failed to parse organization installation health"},
          Case{200, "not json", "Failed to parse organization installation health"},
          Case{200, R"({"health":{"workspaceId":null}})", ""}}) {
        // The event is planted anew in each round, because a round with an accepted reply clears
        // it. A 200 is not enough for that: the body must parse and contain health, though its
        // workspaceId may be null.
        keep_pending(event("job-2"));
        fake.script_route("POST", HEARTBEAT, fake::RouteScript{.status = c.status, .body = c.body});
        Status cycle = organization_heartbeat_cycle(*state, credentials());
        fake.clear_route_scripts();
        EXPECT_EQ(cycle ? "" : cycle.error().message(), c.error) << c.body;
        // Only an accepted reply acknowledges the event; none changes the scope.
        EXPECT_EQ(stored()->pending_backup.has_value(), !c.error.empty()) << c.body;
        EXPECT_EQ(stored()->workspace_id, scope(organization_service));
    }
}

TEST_F(BackupHealth, AScopeFromTheReplyFillsOnlyAMissingOne) {
    struct Case {
        std::string scope;
        std::optional<std::string> kept;
    };
    // A usable scope is "service:" and a positive number that fits 64 unsigned bits, kept exactly
    // as written: 007 stays 007 and +42 keeps its sign. 18446744073709551615 is 2^64 - 1 and
    // passes; one more overflows and is ignored. An unusable scope does not fail the cycle, it
    // just leaves the record without one.
    for (const Case& c :
         {Case{"service:42", "service:42"}, Case{"service:+42", "service:+42"}, Case{"service:007", "service:007"},
          Case{"service:0", std::nullopt}, Case{"service:-4", std::nullopt}, Case{"service:", std::nullopt},
          Case{"service:4x", std::nullopt}, Case{"ws-1", std::nullopt}, Case{"Service:4", std::nullopt},
          Case{"service: 4", std::nullopt}, Case{"service:18446744073709551615", "service:18446744073709551615"},
          Case{"service:18446744073709551616", std::nullopt}}) {
        StoredOrganizationInstallation record = *stored();
        record.workspace_id.reset();
        {
            // The inner block ends the credential lock before the cycle opens the same
            // credentials.
            const OrganizationCredentialLock held(credentials());
            ASSERT_TRUE(save_organization_credential(held, record));
        }
        fake.script_route("POST", HEARTBEAT,
                          fake::RouteScript{.body = json{{"health", {{"workspaceId", c.scope}}}}.dump()});
        ASSERT_TRUE(organization_heartbeat_cycle(*state, credentials()));
        fake.clear_route_scripts();
        EXPECT_EQ(stored()->workspace_id, c.kept) << c.scope;
    }
    // A present scope is never replaced.
    StoredOrganizationInstallation record = *stored();
    record.workspace_id = "service:42";
    {
        const OrganizationCredentialLock held(credentials());
        ASSERT_TRUE(save_organization_credential(held, record));
    }
    fake.script_route("POST", HEARTBEAT, fake::RouteScript{.body = R"({"health":{"workspaceId":"service:9"}})"});
    ASSERT_TRUE(organization_heartbeat_cycle(*state, credentials()));
    EXPECT_EQ(stored()->workspace_id, "service:42");
}

TEST_F(BackupHealth, ARevokedCredentialIsRemovedAndTheNextCycleSendsNothing) {
    ASSERT_TRUE(fake.revoke_device_credential(installation_id));
    // Revocation counts as handled once the record is removed, so the cycle reports success. The
    // plain 401 in RepliesAndRefusalsOfACycle is different: it is an error and leaves the record
    // in place.
    EXPECT_TRUE(organization_heartbeat_cycle(*state, credentials()));
    EXPECT_FALSE(stored());
    // Looks at the keyring item itself, so that a record which merely fails to load does not pass
    // for a removed one.
    EXPECT_EQ(keyring->get(SecretName{"Hoardline Vault", "organization-installation"})->has_value(), false);
    EXPECT_TRUE(organization_heartbeat_cycle(*state, credentials()));
    EXPECT_EQ(heartbeat_bodies().size(), 1u);
    EXPECT_EQ(cmd_get_organization_installation_status(*state, *engine)->dump(), R"({"connected":false})");
}

TEST_F(BackupHealth, AFinishedBackupOfTheInstallationsWorkspaceIsDeliveredAndAcknowledged) {
    // In this fixture the delivery is over when the call returns, so its requests and the record
    // can be checked without waiting.
    queue_organization_backup_health(*engine->organization, client(), account_key(), event("job-3"));
    ASSERT_EQ(heartbeat_bodies().size(), 1u);
    EXPECT_EQ(json::parse(heartbeat_bodies()[0])["backup"],
              json({{"eventId", "job-3"}, {"occurredAt", "2026-06-01T08:00:00+00:00"}, {"status", "succeeded"}}));
    EXPECT_FALSE(stored()->pending_backup);

    // Another workspace of the same e-mail, or another account: nothing is kept or sent.
    queue_organization_backup_health(*engine->organization, client(),
                                     std::string(EMAIL) + "::" + scope(account.service_id), event("job-4"));
    queue_organization_backup_health(*engine->organization, client(), "bob@example.com::" + scope(organization_service),
                                     event("job-5"));
    // The e-mail's letter case does not matter.
    queue_organization_backup_health(*engine->organization, client(), "Ann@Example.com::" + scope(organization_service),
                                     event("job-6"));
    ASSERT_EQ(heartbeat_bodies().size(), 2u);
    EXPECT_EQ(json::parse(heartbeat_bodies()[1])["backup"]["eventId"], "job-6");
}

TEST_F(BackupHealth, ADeliveryTriesThreeTimesAndLeavesTheEventToTheLoop) {
    const auto started = clock.steady_now();
    fake.script_route("POST", HEARTBEAT, fake::RouteScript{.status = 503, .body = "down"});
    queue_organization_backup_health(*engine->organization, client(), account_key(), event("job-7"));
    EXPECT_EQ(heartbeat_bodies().size(), 3u);
    // The pauses between the attempts add up to 12 seconds on the fixture's clock; no real time is
    // spent on them.
    EXPECT_EQ(clock.steady_now() - started, std::chrono::seconds(12));
    ASSERT_TRUE(stored()->pending_backup);
    EXPECT_EQ(stored()->pending_backup->event_id, "job-7");
    fake.clear_route_scripts();
    ASSERT_TRUE(organization_heartbeat_cycle(*state, credentials()));
    // Index 3 is the fourth request: three failed attempts came before it, and this one was sent
    // by the cycle.
    EXPECT_EQ(json::parse(heartbeat_bodies()[3])["backup"]["eventId"], "job-7");
    EXPECT_FALSE(stored()->pending_backup);

    // Accepted at the second attempt: no third.
    fake.script_route("POST", HEARTBEAT, fake::RouteScript{.status = 503, .body = "down", .nth_call = 1});
    queue_organization_backup_health(*engine->organization, client(), account_key(), event("job-8"));
    EXPECT_EQ(heartbeat_bodies().size(), 6u);
    EXPECT_FALSE(stored()->pending_backup);

    // Revoked: removed at the first refusal, no further attempt.
    ASSERT_TRUE(fake.revoke_device_credential(installation_id));
    queue_organization_backup_health(*engine->organization, client(), account_key(), event("job-9"));
    EXPECT_EQ(heartbeat_bodies().size(), 7u);
    EXPECT_FALSE(stored());
}

TEST_F(BackupHealth, AnUnreadableOrMissingRecordKeepsNothing) {
    const SecretName name{"Hoardline Vault", "organization-installation"};
    // Written to the keyring as raw text because the record has to lack deviceCredential. The
    // error must name that field, even though the text also carries an unknown one.
    ASSERT_TRUE(keyring->set(name, R"({"accountEmail":"ann@example.com","installationId":"i","serverLabel":"s",)"
                                   R"("connectedAt":"c","workspaceId":null,"pendingBackup":null,"extra":1})"));
    auto read = read_organization_credential_locked(credentials());
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().message().find("deviceCredential"), std::string::npos) << read.error().message();
    queue_organization_backup_health(*engine->organization, client(), account_key(), event("job-10"));
    ASSERT_TRUE(keyring->remove(name));
    queue_organization_backup_health(*engine->organization, client(), account_key(), event("job-11"));
    EXPECT_TRUE(heartbeat_bodies().empty());
    // Neither event was written back: queueing updates an existing record but does not create one.
    EXPECT_FALSE(*keyring->get(name));
}

TEST_F(BackupHealth, TheLoopWaitsThirtySecondsThenThreeHundredAfterEachCycle) {
    // The thread gets a clock of its own that moves only by advance. After each advance
    // clock_moved lets the thread act on the new time before it returns, so cycles() can be
    // compared straight away.
    auto hand = std::make_shared<ManualClock>();
    AppHandle app{.engine = engine, .state = state};
    HeartbeatThread thread(app, HeartbeatTiming{.clock = hand, .hand_moved = true});
    hand->advance(std::chrono::seconds(29));
    ASSERT_TRUE(thread.clock_moved());
    EXPECT_EQ(thread.cycles(), 0u);
    hand->advance(std::chrono::seconds(1));
    ASSERT_TRUE(thread.clock_moved());
    EXPECT_EQ(thread.cycles(), 1u);
    EXPECT_EQ(heartbeat_bodies().size(), 1u);
    // The long wait counts from the end of the first cycle at 30 seconds, so the second cycle is
    // due at 330: nothing at 329, then one more.
    hand->advance(std::chrono::seconds(299));
    ASSERT_TRUE(thread.clock_moved());
    EXPECT_EQ(thread.cycles(), 1u);
    hand->advance(std::chrono::seconds(1));
    ASSERT_TRUE(thread.clock_moved());
    EXPECT_EQ(thread.cycles(), 2u);
    EXPECT_EQ(heartbeat_bodies().size(), 2u);
    thread.stop();
    // A stopped thread can no longer follow the clock, and clock_moved says so instead of waiting
    // for it.
    EXPECT_FALSE(thread.clock_moved());
}

TEST_F(BackupHealth, StoppingEndsTheLoopInTheMiddleOfAnExchange) {
    fake.script_route("POST", HEARTBEAT, fake::RouteScript{.delay = std::chrono::seconds(60)});
    AppHandle app{.engine = engine, .state = state};
    // No first delay, so the thread goes straight into the exchange that the fake holds up for 60
    // seconds. The wait below makes sure the request has arrived before stop is called.
    HeartbeatThread thread(app, HeartbeatTiming{.first_delay = std::chrono::nanoseconds(0)});
    ASSERT_TRUE(test_support::eventually([&] { return heartbeat_bodies().size() == 1; }));
    const auto asked = std::chrono::steady_clock::now();
    thread.stop();
    // Half the scripted delay is the limit: a stop that sat out the reply would take about 60
    // seconds and fail here. The interrupted exchange still counts as a cycle.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(30));
    EXPECT_EQ(thread.cycles(), 1u);
}

} // namespace
} // namespace hoardline::organization_test
