#pragma once

#include "commands/dispatcher.hpp"
#include "db/open_database.hpp"
#include "fake_service/fake_service.hpp"
#include "main/backend.hpp"
#include "maintenance/maintenance_registration.hpp"
#include "support/kopia_standin/layout.hpp"
#include "support/testing/dispatch_fixture.hpp"
#include "support/testing/eventually.hpp"
#include "support/testing/signed_out_state.hpp"
#include "support/testing/standin_log.hpp"
#include "support/testing/temp_folder.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace hoardline::test_support {

inline constexpr const char* ENGINE_EMAIL = "ann@example.com";

// The engine against the fake service and the Kopia stand-in: an engine of the test's own, a signed-in,
// unlocked account (tokens issued by the fake instead of a sign-in), real pools, the real store, a recording
// sink and the registered engine commands. The stand-in's buckets, its invocation log and the data folder live in the
// test's folder.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before any thread of this test starts: the Kopia host and the data folder read them.
        ::setenv("XDG_DATA_HOME", (temp_.path() / "xdg").c_str(), 1);
        ::setenv(std::string(kopia_standin::layout::S3_ROOT_ENV).c_str(), s3_root().c_str(), 1);
        ::setenv(std::string(kopia_standin::layout::LOG_ENV).c_str(), log_file().c_str(), 1);
        ::unsetenv(std::string(kopia_standin::layout::FAULT_ENV).c_str());

        fake::FakeServiceOptions options{.s3_root = s3_root()};
        if (repo_session_lifetime_) {
            options.repo_session_lifetime = *repo_session_lifetime_;
        }
        fake_ = std::make_unique<fake::FakeService>(options);
        auto started = fake_->start();
        ASSERT_TRUE(started.has_value()) << started.error();
        account_ = fake_->seed_account(ENGINE_EMAIL, "correct horse");

        auto db = open_database(temp_.path() / "store");
        ASSERT_TRUE(db) << db.error().full_text();
        app_.engine = build_engine();
        app_.state = std::make_shared<AppStateWrapper>(signed_out_state(std::move(*db), fake_->base_url()));
        sign_in();
        app_.events = sink_;
        app_.commands = std::make_shared<TaskPool>(4);
        app_.blocking = std::make_shared<BlockingPool>();
        app_.settings.api_base_url = fake_->base_url();
        app_.settings.kopia_bin = KOPIA_STANDIN_BIN;

        auto registered = register_maintenance_commands(*registry_);
        ASSERT_TRUE(registered) << registered.error().message();
    }

    void TearDown() override {
        // A set-up that failed part-way made no pool; its own failure is the one to report.
        if (app_.commands) {
            app_.commands->shutdown();
        }
        ::unsetenv(std::string(kopia_standin::layout::FAULT_ENV).c_str());
    }

    // The stand-in's fault rules for the runs that follow (set while no Kopia run is starting).
    static void set_kopia_fault(const nlohmann::json& rules) {
        ::setenv(std::string(kopia_standin::layout::FAULT_ENV).c_str(), rules.dump().c_str(), 1);
    }

    // What a sign-in with the vault unlocked leaves in the state; raises the generation as a sign-in does.
    void sign_in() {
        auto tokens = fake_->issue_tokens(ENGINE_EMAIL);
        ASSERT_TRUE(tokens.has_value());
        auto state = app_.state->lock();
        set_access_token(state->api_client, tokens->token);
        set_refresh_token(state->api_client, tokens->refresh_token);
        state->email = ENGINE_EMAIL;
        std::array<std::uint8_t, MasterKey::SIZE> key{};
        key.fill(0x5a);
        state->master_key.emplace(key);
        state->generation += 1;
    }

    void lock_vault() { app_.state->lock()->master_key.reset(); }

    void sign_out() {
        auto state = app_.state->lock();
        clear_api_session(state->api_client);
        state->email.reset();
        state->master_key.reset();
        state->generation += 1;
    }

    CommandAnswer call(std::string_view name, std::string args_json = "{}") {
        Dispatcher dispatcher(registry_, app_);
        AnswerSlot slot;
        dispatcher.invoke(name, std::move(args_json), slot.reply());
        return slot.wait();
    }

    std::size_t session_requests() const { return fake_->requests("POST", "/repo/session").size(); }

    // The command words of every Kopia run so far ("repository connect", "maintenance run", …), in order.
    std::vector<std::string> kopia_runs() const {
        std::vector<std::string> runs;
        for (const auto& record : invocation_log_records(log_file())) {
            if (record["event"] != "start") {
                continue;
            }
            auto args = record["args"].get<std::vector<std::string>>();
            // "--config-file", its path, then the command's two words.
            runs.push_back(args.size() >= 4 ? args[2] + " " + args[3] : std::string());
        }
        return runs;
    }

    std::size_t kopia_runs_of(std::string_view words) const {
        std::size_t count = 0;
        for (const auto& run : kopia_runs()) {
            count += run == words ? 1 : 0;
        }
        return count;
    }

    std::filesystem::path s3_root() const { return temp_.path() / "s3"; }
    // The repository sessions' key lifetime, when a test sets it before SetUp; else the fake's own.
    std::optional<std::chrono::seconds> repo_session_lifetime_;

    std::filesystem::path log_file() const { return temp_.path() / "kopia-invocations.log"; }

    TempFolder temp_;
    std::unique_ptr<fake::FakeService> fake_;
    fake::SeededAccount account_;
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    AppHandle app_;
    std::shared_ptr<CommandRegistry> registry_ = std::make_shared<CommandRegistry>();
};

} // namespace hoardline::test_support
