#pragma once

#include "api/api_client.hpp"
#include "api/background_runner.hpp"
#include "db/open_database.hpp"
#include "fake_service/fake_service.hpp"
#include "main/backend.hpp"
#include "organization/organization_parts.hpp"
#include "platform/keyring_memory.hpp"
#include "runtime/manual_time.hpp"
#include "state/app_state.hpp"
#include "support/testing/signed_out_state.hpp"
#include "support/testing/temp_folder.hpp"

#include <array>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace hoardline::organization_test {

inline constexpr const char* EMAIL = "ann@example.com";

// Runs each job at once on the caller's thread, so that a delivery has ended when the queue returns.
class InlineRunner final : public BackgroundRunner {
public:
    void run(std::move_only_function<void()> job) override { job(); }
};

// A signed-in, unlocked account against the fake service with a personal and an organization workspace and an
// installation assigned in the latter; an engine of its own whose keyring is in memory and whose organization
// parts deliver inline, their retries on a clock that moves itself.
class OrganizationTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = fake.start();
        ASSERT_TRUE(started.has_value()) << started.error();
        account = fake.seed_account(EMAIL, "correct horse");
        organization_service = *fake.add_workspace(EMAIL, fake::WorkspaceSeed{.label = "Acme"});
        installation_id = *fake.add_organization_installation(
            fake::OrganizationInstallationSeed{.email = EMAIL, .service_id = organization_service});
        engine = build_engine(BackendSecrets{.keyring = keyring});
        engine->organization = std::make_shared<OrganizationParts>(keyring, std::make_shared<InlineRunner>(),
                                                                   std::make_shared<ManualSleeper>(clock));
        auto db = open_database(temp.path() / "Hoardline");
        ASSERT_TRUE(db) << db.error().full_text();
        state = std::make_shared<AppStateWrapper>(test_support::signed_out_state(std::move(*db), fake.base_url()));
        auto tokens = fake.issue_tokens(EMAIL);
        auto locked = state->lock();
        set_access_token(locked->api_client, tokens->token);
        set_refresh_token(locked->api_client, tokens->refresh_token);
        locked->email = EMAIL;
        std::array<std::uint8_t, MasterKey::SIZE> key{};
        key.fill(0x42);
        locked->master_key.emplace(key);
        locked->generation = 1;
    }

    ApiClient client() const { return clone_api_client(state->lock()->api_client); }
    std::string scope(std::uint64_t service_id) const { return "service:" + std::to_string(service_id); }

    OrganizationCredentials& credentials() const { return *engine->organization->credentials; }

    std::optional<StoredOrganizationInstallation> stored() const {
        auto read = read_organization_credential_locked(credentials());
        EXPECT_TRUE(read) << read.error().full_text();
        return read ? *read : std::nullopt;
    }

    test_support::TempFolder temp;
    fake::FakeService fake;
    fake::SeededAccount account;
    std::uint64_t organization_service = 0;
    std::string installation_id;
    std::shared_ptr<MemorySecretStore> keyring = std::make_shared<MemorySecretStore>();
    ManualClock clock;
    std::shared_ptr<Engine> engine;
    std::shared_ptr<AppStateWrapper> state;
};

} // namespace hoardline::organization_test
