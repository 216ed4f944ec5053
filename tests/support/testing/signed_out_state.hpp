#pragma once

#include "api/api_client.hpp"
#include "db/connection.hpp"
#include "state/app_state.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <utility>

namespace hoardline::test_support {

// Job reports and notifications are best effort with short limits in the program; a loaded sanitizer build
// with the fake service in the same process can miss them, and a test that reads the report would then fail.
inline ApiTimeouts patient_timeouts() {
    return ApiTimeouts{.job_report = std::chrono::seconds(120), .notification = std::chrono::seconds(120)};
}

// The start-up value: a client without tokens for `base_url`, nobody signed in, the given store.
inline AppState signed_out_state(Connection store, std::string base_url = "https://api.example.test") {
    auto client = api_client_new(ApiClientOptions{
        .base_url = std::move(base_url), .installation_id = "test-install", .timeouts = patient_timeouts()});
    EXPECT_TRUE(client) << client.error().message();
    return AppState{.api_client = std::move(*client), .store = std::move(store)};
}

} // namespace hoardline::test_support
