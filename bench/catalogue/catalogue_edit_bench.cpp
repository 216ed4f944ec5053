// A catalogue edit (fetch, parse, add, sort, write, upload) at 1k, 10k and 100k entries, beside a baseline that
// fetches the same catalogue and posts its bytes straight back, so the ratio shows what the edit itself costs.
// The in-memory case is the edit without the network.

#include "api/api_request.hpp"
#include "catalogue/server_manifest.hpp"
#include "fake_service/fake_service.hpp"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <vector>

namespace hoardline {
namespace {

constexpr const char* EMAIL = "bench@example.com";

KopiaSnapshot entry(std::size_t n) {
    KopiaSnapshot s;
    s.id = fmt::format("k{:08x}", n * 2654435761U % 4294967291U);
    s.source_path = fmt::format("/home/bench/project-{}", n % 97);
    // Scattered times, so the sort has real work to do.
    s.start_time = fmt::format("2026-{:02}-{:02}T{:02}:{:02}:00Z", 1 + n % 12, 1 + n % 28, n % 24, n % 60);
    s.size = 1000 + n;
    s.file_count = n % 500;
    s.folder = n % 3 == 0 ? "/" : "/Work";
    s.backup_kind = "files";
    s.profile_id = n % 2 == 0 ? std::optional<std::string>("p1") : std::nullopt;
    s.version_number = n % 2 == 0 ? std::optional<std::uint64_t>(n / 2 + 1) : std::nullopt;
    return s;
}

std::vector<KopiaSnapshot> catalogue(std::size_t count) {
    std::vector<KopiaSnapshot> entries;
    entries.reserve(count);
    for (std::size_t n = 0; n < count; ++n) {
        entries.push_back(entry(n));
    }
    return entries;
}

KopiaSnapshot added() {
    KopiaSnapshot s = entry(7);
    s.id = "bench-added";
    return s;
}

// A fake service holding `count` entries for one signed-in client.
struct Service {
    explicit Service(std::size_t count) {
        if (auto started = fake.start(); !started) {
            std::fprintf(stderr, "bench: fake service did not start: %s\n", started.error().c_str());
            std::abort();
        }
        auto seeded = fake.seed_account(EMAIL, "bench password");
        fake.set_manifest(seeded.service_id, fake::Json::parse(serialize_kopia_manifest(catalogue(count))));
        auto client = api_client_new(ApiClientOptions{.base_url = fake.base_url(), .installation_id = "bench"});
        api.emplace(std::move(*client));
        set_access_token(*api, fake.issue_tokens(EMAIL)->token);
    }

    fake::FakeService fake;
    std::optional<ApiClient> api;
    ManifestLock manifest_lock;
};

void catalogue_edit(benchmark::State& state) {
    Service service(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        Status edited = add_manifest_snapshot(*service.api, service.manifest_lock, added(), std::nullopt);
        if (!edited) {
            state.SkipWithError(edited.error().full_text().c_str());
            break;
        }
    }
}

void catalogue_round_trip(benchmark::State& state) {
    Service service(static_cast<std::size_t>(state.range(0)));
    const ApiClient& api = *service.api;
    for (auto _ : state) {
        Result<HttpReply> fetched = send_with_bearer(
            api, HttpRequest{.method = HttpMethod::Get, .url = api_url(api, "/backup/kopia-manifest")}, "fetch");
        Result<HttpReply> posted = fetched ? send_with_bearer(api,
                                                              HttpRequest{.method = HttpMethod::Post,
                                                                          .url = api_url(api, "/backup/kopia-manifest"),
                                                                          .json_body = std::move(fetched->body)},
                                                              "upload")
                                           : fetched;
        if (!posted || posted->status != 200) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
}

void catalogue_edit_in_memory(benchmark::State& state) {
    const std::string fetched = serialize_kopia_manifest(catalogue(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        auto entries = kopia_snapshot_list_from_value(*parse_json(fetched));
        std::string body = serialize_kopia_manifest(manifest_with_snapshot(std::move(*entries), added()));
        benchmark::DoNotOptimize(body);
    }
}

BENCHMARK(catalogue_edit)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(catalogue_round_trip)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(catalogue_edit_in_memory)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace hoardline
