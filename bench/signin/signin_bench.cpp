// What one sign-in costs: the Argon2id derivation every password slot needs (19 MiB, 2 passes), and a whole
// sign-in of an envelope account against the fake service on loopback, with the process's peak resident
// memory afterwards. Run it alone: the peak is the process's, so it covers every benchmark run before it.

#include "auth/login.hpp"
#include "auth/vault_crypto_envelope.hpp"
#include "auth/vault_crypto_primitives.hpp"
#include "auth/vault_crypto_slots.hpp"
#include "fake_service/fake_service.hpp"
#include "main/backend.hpp"
#include "platform/keyring_memory.hpp"

#include <array>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace hoardline {
namespace {

constexpr const char* EMAIL = "bench@example.com";
constexpr const char* PASSWORD = "correct horse battery staple";

double peak_resident_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss);
}

template <typename T> T must(Result<T> result) {
    if (!result) {
        std::abort();
    }
    return std::move(*result);
}

void argon2id_derivation(benchmark::State& state) {
    const std::array<std::uint8_t, ARGON2_SALT_BYTES> salt{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (auto _ : state) {
        benchmark::DoNotOptimize(must(argon2id_vault_key(PASSWORD, salt)));
    }
    state.counters["peak_rss_kib"] = peak_resident_kib();
}
BENCHMARK(argon2id_derivation)->Unit(benchmark::kMillisecond);

// Sign-in of an account whose password slot opens with the typed password: the request, one derivation, the
// activation and the remembered session saved to a keyring in memory.
void envelope_sign_in(benchmark::State& state) {
    fake::FakeService service;
    if (!service.start()) {
        std::abort();
    }
    const VaultKey key = must(random_vault_key());
    CreatedVaultEnvelope created = must(create_vault_envelope(key, PASSWORD));
    service.seed_account(fake::AccountSeed{.email = EMAIL,
                                           .password = PASSWORD,
                                           .envelope = master_key_envelope_to_json(created.envelope),
                                           .verifier = vault_envelope_verifier(key)});
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("hoardline-signin-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::shared_ptr<Engine> engine =
        build_engine(BackendSecrets{.keyring = std::make_shared<MemorySecretStore>(), .data_dir = folder});
    AppStateWrapper app_state(AppState{
        .api_client = must(api_client_new(ApiClientOptions{.base_url = service.base_url(), .installation_id = "b"})),
        .store = must(Connection::open(folder / "store.db"))});

    for (auto _ : state) {
        benchmark::DoNotOptimize(must(login(app_state, *engine->auth, EMAIL, PASSWORD, true)));
    }
    state.counters["peak_rss_kib"] = peak_resident_kib();
    std::filesystem::remove_all(folder);
}
BENCHMARK(envelope_sign_in)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace hoardline
