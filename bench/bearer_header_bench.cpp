// The bearer's common path decodes the token's claims on every request; this puts it beside a request whose
// Authorization value was built once, to show what the decode costs. No network: only header building.

#include "api/api_client.hpp"
#include "api/authorization.hpp"
#include "common/account_keys.hpp"
#include "common/base64url.hpp"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>

namespace hoardline {
namespace {

ApiClient signed_in_client() {
    Result<ApiClient> client =
        api_client_new(ApiClientOptions{.base_url = "https://api.example.com", .installation_id = "bench"});
    if (!client) {
        std::abort();
    }
    // Fresh for a long while, with a refresh token held, so the freshness test runs but never renews.
    const std::string payload = R"({"sub":12345,"serviceId":67,"authVersion":3,"iat":1700000000,"exp":4102444800})";
    const std::string token = "eyJhbGciOiJub25lIn0." + base64url_encode(payload) + ".c2lnbmF0dXJl";
    set_access_token(*client, token);
    set_refresh_token(*client, "refresh");
    return std::move(*client);
}

void request_headers_with_bearer(benchmark::State& state) {
    const ApiClient client = signed_in_client();
    for (auto _ : state) {
        HttpHeaders headers;
        Result<std::string> bearer = authorization_header(client);
        headers.emplace_back("Authorization", std::move(*bearer));
        benchmark::DoNotOptimize(headers);
    }
}
BENCHMARK(request_headers_with_bearer);

void request_headers_with_cached_value(benchmark::State& state) {
    const ApiClient client = signed_in_client();
    const std::string cached = format_bearer(read_session_tokens(client).access_token);
    for (auto _ : state) {
        HttpHeaders headers;
        headers.emplace_back("Authorization", cached);
        benchmark::DoNotOptimize(headers);
    }
}
BENCHMARK(request_headers_with_cached_value);

} // namespace
} // namespace hoardline
