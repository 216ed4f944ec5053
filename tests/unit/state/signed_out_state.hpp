#pragma once

#include "api/api_client.hpp"
#include "db/connection.hpp"
#include "state/app_state.hpp"

#include <gtest/gtest.h>
#include <string>
#include <utility>

namespace hoardline::testing_support {

// The start-up value: a client without tokens for `base_url`, nobody signed in, the given store.
inline AppState signed_out_state(Connection store, std::string base_url = "https://api.example.test") {
    auto client = api_client_new(ApiClientOptions{.base_url = std::move(base_url), .installation_id = "test-install"});
    EXPECT_TRUE(client) << client.error().message();
    return AppState{.api_client = std::move(*client), .store = std::move(store)};
}

} // namespace hoardline::testing_support
