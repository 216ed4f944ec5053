// A catalogue edit (fetch, parse, add, sort, write, upload) at 25k, 50k and 100k entries, beside a baseline that
// fetches the same catalogue and posts its bytes straight back, so the ratio shows what the edit itself costs.
// The in-memory case is the edit without the network, beside simdjson's own parse of the same bytes touching
// every field and a plain write of them back into one buffer: once on a catalogue as the service stores it
// (newest first, as the last edit uploaded it) and once on one in scattered order.

#include "api/api_request.hpp"
#include "api/http_client.hpp"
#include "catalogue/server_manifest.hpp"
#include "common/large_buffers.hpp"
#include "common/simdjson_buffers.hpp"
#include "fake_service/fake_service.hpp"
#include "records/kopia_catalogue_text.hpp"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <fmt/format.h>
#include <optional>
#include <simdjson.h>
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
        Result<HttpReply> fetched = send_with_bearer(api,
                                                     HttpRequest{.method = HttpMethod::Get,
                                                                 .url = api_url(api, "/backup/kopia-manifest"),
                                                                 .max_reply_bytes = MAX_CATALOGUE_REPLY_BYTES},
                                                     "fetch");
        Result<HttpReply> posted = fetched ? send_with_bearer(api,
                                                              HttpRequest{.method = HttpMethod::Post,
                                                                          .url = api_url(api, "/backup/kopia-manifest"),
                                                                          .json_body = std::move(fetched->body),
                                                                          .max_reply_bytes = MAX_CATALOGUE_REPLY_BYTES},
                                                              "upload")
                                           : fetched;
        if (!posted || posted->status != 200) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
}

// The catalogue's text with `room` to spare after its end, as a fetched reply has it. `as_stored`: newest first,
// as the service returns what the last edit uploaded; otherwise the entries come in scattered order, the worst
// case for the sort and for the writer's reads.
std::string catalogue_text(std::size_t count, bool as_stored, std::size_t room) {
    std::vector<KopiaSnapshot> entries = catalogue(count);
    std::string text =
        serialize_kopia_manifest(as_stored ? manifest_with_snapshot(std::move(entries), added()) : entries);
    text.reserve(text.size() + room);
    return text;
}

void edit_in_memory(benchmark::State& state, bool as_stored) {
    // Read where it lies, as in the edit.
    std::string fetched = catalogue_text(static_cast<std::size_t>(state.range(0)), as_stored, REPLY_BODY_SLACK);
    for (auto _ : state) {
        auto entries = kopia_catalogue_from_text_in_place(fetched);
        if (!entries) {
            state.SkipWithError(entries.error().error.full_text().c_str());
            break;
        }
        std::string body = serialize_kopia_manifest(manifest_with_snapshot(std::move(*entries), added()));
        benchmark::DoNotOptimize(body);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(fetched.size()) * state.iterations());
}

void catalogue_edit_in_memory(benchmark::State& state) {
    edit_in_memory(state, false);
}

void catalogue_edit_in_memory_as_stored(benchmark::State& state) {
    edit_in_memory(state, true);
}

// A value written back as it came, with no escaping: the least a writer can do with it.
void plain_write(simdjson::dom::element value, std::string& out) {
    switch (value.type()) {
    case simdjson::dom::element_type::OBJECT: {
        char separator = '{';
        const simdjson::dom::object members = value.get_object().value_unsafe();
        for (auto [key, member] : members) {
            out += separator;
            separator = ',';
            out += '"';
            out += key;
            out += "\":";
            plain_write(member, out);
        }
        out += separator == '{' ? "{}" : "}";
        break;
    }
    case simdjson::dom::element_type::ARRAY: {
        char separator = '[';
        const simdjson::dom::array items = value.get_array().value_unsafe();
        for (simdjson::dom::element item : items) {
            out += separator;
            separator = ',';
            plain_write(item, out);
        }
        out += separator == '[' ? "[]" : "]";
        break;
    }
    case simdjson::dom::element_type::STRING:
        out += '"';
        out += value.get_string().value_unsafe();
        out += '"';
        break;
    case simdjson::dom::element_type::UINT64:
        out += std::to_string(value.get_uint64().value_unsafe());
        break;
    case simdjson::dom::element_type::INT64:
        out += std::to_string(value.get_int64().value_unsafe());
        break;
    default:
        out += simdjson::minify(value);
    }
}

// The floor for the in-memory edit: simdjson parses the same bytes, every field is visited and written back.
// Its buffers get the same huge-page advice as the edit's, and the text is read in place as the edit reads it.
void parse_and_write(benchmark::State& state, bool as_stored) {
    std::string fetched =
        catalogue_text(static_cast<std::size_t>(state.range(0)), as_stored, simdjson::SIMDJSON_PADDING);
    for (auto _ : state) {
        simdjson::dom::parser parser;
        simdjson::dom::element root;
        if (!size_simdjson_parser(parser, fetched.size()) ||
            parser.parse(fetched.data(), fetched.size(), false).get(root) != simdjson::SUCCESS) {
            state.SkipWithError("simdjson refused the catalogue");
            break;
        }
        std::string body;
        body.reserve(fetched.size() + 512);
        prefer_huge_pages_for(body);
        plain_write(root, body);
        benchmark::DoNotOptimize(body);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(fetched.size()) * state.iterations());
}

void simdjson_parse_and_write(benchmark::State& state) {
    parse_and_write(state, false);
}

void simdjson_parse_and_write_as_stored(benchmark::State& state) {
    parse_and_write(state, true);
}

BENCHMARK(catalogue_edit)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(catalogue_round_trip)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(catalogue_edit_in_memory)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(catalogue_edit_in_memory_as_stored)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(simdjson_parse_and_write)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(simdjson_parse_and_write_as_stored)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace hoardline
