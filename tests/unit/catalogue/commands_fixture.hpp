#pragma once

#include "catalogue/catalogue_registration.hpp"
#include "fake_service/fake_service.hpp"
#include "support/testing/dispatch_fixture.hpp"

#include <string>

namespace hoardline::catalogue_test {

// The dispatcher with the catalogue's commands, over a real store, with the state's client pointed at a
// running fake service; nobody is signed in until sign_in().
class CatalogueCommands : public test_support::DispatchTest {
protected:
    void SetUp() override {
        DispatchTest::SetUp();
        auto started = fake.start();
        ASSERT_TRUE(started.has_value()) << started.error();
        account = fake.seed_account("ann@example.com", "correct horse");
        point_at(fake.base_url());
        auto registered = register_catalogue_commands(*registry_);
        ASSERT_TRUE(registered) << registered.error().message();
    }

    void point_at(std::string base_url) {
        auto made = api_client_new(ApiClientOptions{.base_url = std::move(base_url), .installation_id = "install-7"});
        ASSERT_TRUE(made) << made.error().message();
        app_.state->lock()->api_client = std::move(*made);
    }

    void sign_in() {
        auto tokens = fake.issue_tokens("ann@example.com");
        ASSERT_TRUE(tokens.has_value());
        set_access_token(app_.state->lock()->api_client, tokens->token);
    }

    // The answer of a command that must succeed, as its JSON text.
    std::string ok(std::string_view name, std::string args_json = "{}") {
        CommandAnswer answer = call(name, std::move(args_json));
        EXPECT_TRUE(answer.ok) << name << ": " << answer.body;
        return answer.body;
    }

    // The error text of a command that must fail.
    std::string error(std::string_view name, std::string args_json = "{}") {
        CommandAnswer answer = call(name, std::move(args_json));
        EXPECT_FALSE(answer.ok) << name << ": " << answer.body;
        return answer.body;
    }

    fake::FakeService fake;
    fake::SeededAccount account;
};

} // namespace hoardline::catalogue_test
