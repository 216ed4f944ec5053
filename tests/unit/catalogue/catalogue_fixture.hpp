#pragma once

#include "api/api_client.hpp"
#include "fake_service/fake_service.hpp"
#include "records/kopia_snapshot.hpp"
#include "runtime/sleeper.hpp"
#include "support/testing/fake_service_fixture.hpp"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace hoardline::catalogue_test {

inline constexpr const char* EMAIL = test_support::FAKE_SERVICE_EMAIL;

// Keeps the pauses it is asked for and returns at once.
class RecordingSleeper final : public Sleeper {
public:
    bool sleep_for(std::chrono::nanoseconds duration, const CancelToken&) override {
        std::lock_guard lock(mutex_);
        pauses_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(duration));
        return true;
    }
    std::vector<std::chrono::milliseconds> pauses() const {
        std::lock_guard lock(mutex_);
        return pauses_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::chrono::milliseconds> pauses_;
};

// A snapshot record as the catalogue holds one.
inline KopiaSnapshot snapshot(std::string id, std::string start_time) {
    KopiaSnapshot s;
    s.id = std::move(id);
    s.source_path = "/home/ann/Documents";
    s.start_time = std::move(start_time);
    s.size = 1536;
    s.file_count = 3;
    s.folder = "/";
    s.backup_kind = "files";
    return s;
}

// A running fake service with one account, and clients pointed at it.
class CatalogueTest : public test_support::FakeServiceTest {
protected:
    // With an access token and no refresh token; pointed at the fake unless another base URL is given.
    ApiClient signed_in_client(std::string base_url = {}) {
        ApiClient api = client({}, {}, std::move(base_url));
        auto tokens = fake.issue_tokens(EMAIL);
        EXPECT_TRUE(tokens.has_value());
        set_access_token(api, tokens->token);
        return api;
    }

    // The bodies of the catalogue uploads that reached the fake, in order.
    std::vector<std::string> uploads() const {
        std::vector<std::string> bodies;
        for (const auto& request : fake.requests("POST", "/backup/kopia-manifest")) {
            bodies.push_back(request.body);
        }
        return bodies;
    }

    // The ids of the catalogue the fake holds, in its order.
    std::vector<std::string> stored_ids() const {
        std::vector<std::string> ids;
        for (const auto& entry : fake.manifest(account.service_id)) {
            ids.push_back(entry.at("id").get<std::string>());
        }
        return ids;
    }

    void seed(const std::vector<KopiaSnapshot>& entries) {
        ASSERT_TRUE(fake.set_manifest(account.service_id, fake::Json::parse(serialize_kopia_manifest(entries))));
    }
};

} // namespace hoardline::catalogue_test
