#pragma once

#include "api/api_client.hpp"
#include "fake_service/bucket_layout.hpp"
#include "fake_service/fake_service.hpp"
#include "state/app_handle.hpp"
#include "support/kopia_standin/layout.hpp"
#include "support/testing/dispatch_fixture.hpp"
#include "support/testing/eventually.hpp"
#include "support/testing/signed_out_state.hpp"
#include "support/testing/standin_log.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace hoardline::flows_test {

// A signed-in, unlocked account against the fake service, with the Kopia stand-in over the fake's
// buckets: the real flows end to end, in process.
class FlowTest : public test_support::DispatchTest {
protected:
    void SetUp() override {
        // The base goes first because it creates app_.state, which is locked and filled further
        // down.
        DispatchTest::SetUp();
        ::setenv("XDG_DATA_HOME", (temp_.path() / "xdg").c_str(), 1);
        ::setenv(std::string(kopia_standin::layout::S3_ROOT_ENV).c_str(), (temp_.path() / "s3").c_str(), 1);
        ::setenv(std::string(kopia_standin::layout::LOG_ENV).c_str(), (temp_.path() / "kopia.log").c_str(), 1);
        ::unsetenv(std::string(kopia_standin::layout::FAULT_ENV).c_str());
        fake_ = std::make_unique<fake::FakeService>(fake::FakeServiceOptions{.s3_root = temp_.path() / "s3"});
        auto started = fake_->start();
        ASSERT_TRUE(started.has_value()) << started.error();
        account_ = fake_->seed_account("ann@example.com", "correct horse");
        app_.settings.kopia_bin = KOPIA_STANDIN_BIN;
        auto made = api_client_new(ApiClientOptions{.base_url = fake_->base_url(),
                                                    .installation_id = "install-7",
                                                    .timeouts = test_support::patient_timeouts()});
        ASSERT_TRUE(made) << made.error().message();
        auto tokens = fake_->issue_tokens("ann@example.com");
        ASSERT_TRUE(tokens.has_value());
        // The token goes in before the client is moved into the state; no sign-in command runs,
        // and no refresh token is installed here.
        set_access_token(*made, tokens->token);
        // The lock is held until SetUp returns, so the client, email, key and generation appear
        // together to anything else that takes it.
        auto state = app_.state->lock();
        state->api_client = std::move(*made);
        state->email = "ann@example.com";
        std::array<std::uint8_t, MasterKey::SIZE> key{};
        key.fill(0x42);
        state->master_key.emplace(key);
        state->generation = 1;
    }

    void TearDown() override {
        ::unsetenv(std::string(kopia_standin::layout::FAULT_ENV).c_str());
        // The base waits here for background work to end. fake_ is a member and outlives this
        // call, so late job reports still have a service to reach.
        DispatchTest::TearDown();
    }

    // Replaces the earlier rules as a whole. A process receives its environment when it starts, so
    // a run already under way keeps the rules it began with.
    void kopia_fault(const nlohmann::json& rules) {
        ::setenv(std::string(kopia_standin::layout::FAULT_ENV).c_str(), rules.dump().c_str(), 1);
    }

    std::filesystem::path source_folder() {
        auto dir = temp_.path() / "source" / "Docs";
        std::filesystem::create_directories(dir / "sub");
        std::ofstream(dir / "a.txt", std::ios::binary) << "alpha bytes";
        // The explicit length 7 (three control bytes plus "beta") is needed because the text
        // starts with a zero byte and would otherwise be taken as empty.
        std::ofstream(dir / "sub" / "b.bin", std::ios::binary) << std::string("\0\1\2beta", 7);
        return dir;
    }

    // The stages of every "backup-progress" (or "restore-progress") event, in order.
    std::vector<std::string> stages(std::string_view event = "backup-progress") const {
        std::vector<std::string> out;
        for (const auto& [name, payload] : sink_->events()) {
            if (name == event) {
                out.push_back(nlohmann::json::parse(payload)["stage"].get<std::string>());
            }
        }
        return out;
    }

    // The payload of the latest matching event, or a null JSON value when none has arrived; it
    // does not wait.
    nlohmann::json last_event(std::string_view event = "backup-progress") const {
        nlohmann::json last;
        for (const auto& [name, payload] : sink_->events()) {
            if (name == event) {
                last = nlohmann::json::parse(payload);
            }
        }
        return last;
    }

    nlohmann::json manifest() const { return fake_->manifest(account_.service_id); }

    // Final statuses of the jobs of one kind, in the order they arrived. Reports are sent in the background
    // and may land in any order, so this first waits until at least `expected` of them are there.
    std::vector<std::string> final_jobs(std::string_view kind, std::size_t expected = 1) const {
        std::vector<std::string> out;
        test_support::eventually([&] {
            // Each poll reads the full list of reports again, so without this a single report seen
            // in two polls would count as two.
            out.clear();
            for (const auto& record : fake_->job_reports()) {
                const auto& body = record.body;
                std::string status = body.value("status", "");
                if (body.value("kind", "") == kind && status != "running") {
                    // A status "failed" with errorCode "E1" becomes "failed/E1"; with a null
                    // errorCode it stays "failed".
                    out.push_back(status +
                                  (body["errorCode"].is_string() ? "/" + body["errorCode"].get<std::string>() : ""));
                }
            }
            return out.size() >= expected;
        });
        // The result of the wait is ignored: when the bound runs out, the caller gets the shorter
        // list and its own comparison shows what is lacking.
        return out;
    }

    // Reads what has arrived so far without waiting, unlike final_jobs; a notification without a
    // type gives an empty string.
    std::vector<std::string> notification_types() const {
        std::vector<std::string> out;
        for (const auto& record : fake_->notifications()) {
            out.push_back(record.body.value("type", ""));
        }
        return out;
    }

    // How many Kopia runs had `word` among their arguments.
    std::size_t kopia_runs(std::string_view word) const {
        std::size_t count = 0;
        for (const auto& record : test_support::invocation_log_records(temp_.path() / "kopia.log")) {
            // Counting only "start" records keeps a run that also logs a "hang" from counting
            // twice. The word must equal a whole argument, so "snap" does not match "snapshot".
            if (record["event"] == "start") {
                auto args = record["args"].get<std::vector<std::string>>();
                count += std::find(args.begin(), args.end(), word) != args.end() ? 1 : 0;
            }
        }
        return count;
    }

    // The snapshot identifiers the managed vault's repository holds, as the stand-in keeps them on disk.
    std::set<std::string> repository_snapshots() const {
        // A set, because sessions that point at the same folder would list the same identifiers
        // again.
        std::set<std::string> ids;
        for (const auto& session : fake_->repo_sessions()) {
            auto folder =
                standin::repository_folder(temp_.path() / "s3", session.endpoint_host, session.bucket, session.prefix) /
                std::string(kopia_standin::layout::SNAPSHOT_DIR);
            // With the error code, a folder that does not exist yet yields no entries instead of
            // throwing.
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
                // The identifier is the file name without its last extension, so "k1.json" gives
                // "k1".
                ids.insert(entry.path().stem().string());
            }
        }
        return ids;
    }

    // The identifiers the catalogue lists.
    std::set<std::string> catalogue_snapshots() const {
        std::set<std::string> ids;
        for (const auto& entry : manifest()) {
            ids.insert(entry.value("id", ""));
        }
        return ids;
    }

    // Waits (bounded) until a Kopia run whose arguments hold `word` stopped to wait after doing its work.
    bool kopia_hung(std::string_view word) const {
        return test_support::eventually([&] {
            // Opened afresh on each poll to see lines added since; while the log does not exist
            // the loop reads nothing and the wait goes on.
            std::ifstream in(temp_.path() / "kopia.log");
            for (std::string line; std::getline(in, line);) {
                auto record = nlohmann::json::parse(line);
                auto args = record["args"].get<std::vector<std::string>>();
                if (record["event"] == "hang" && std::find(args.begin(), args.end(), word) != args.end()) {
                    return true;
                }
            }
            return false;
        });
    }

    std::unique_ptr<fake::FakeService> fake_;
    fake::SeededAccount account_;
};

} // namespace hoardline::flows_test
