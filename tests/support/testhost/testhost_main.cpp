// hoardline-testhost: the real back end without a window, on loopback HTTP, for black-box and page tests.
#include "common/base64url.hpp"
#include "common/time.hpp"
#include "common/uuid.hpp"
#include "db/app_metadata.hpp"
#include "db/open_database.hpp"
#include "main/backend.hpp"
#include "organization/heartbeat_thread.hpp"
#include "platform/keyring_libsecret.hpp"
#include "platform/keyring_memory.hpp"
#include "profiles/local_zone.hpp"
#include "runtime/manual_time.hpp"
#include "scheduler/scheduler_thread.hpp"
#include "shell/content_policy.hpp"
#include "test_host_server.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <pthread.h>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace hoardline::testhost {
namespace {

constexpr std::size_t TOKEN_BYTES = 32;

int fatal(std::string_view text) {
    fmt::print(stderr, "testhost: {}\n", text);
    return 1;
}

Result<std::string> new_token() {
    std::array<std::uint8_t, TOKEN_BYTES> bytes{};
    if (Status filled = os_random_bytes(bytes.data(), bytes.size()); !filled) {
        return fail(filled.error());
    }
    return base64url_encode(bytes);
}

// The keyring the remembered session goes to: one in memory by default, the session's Secret Service when a
// test needs it to outlive the host.
std::shared_ptr<SecretStore> keyring_named(std::string_view name) {
    if (name == "memory") {
        return std::make_shared<MemorySecretStore>();
    }
    if (name == "system") {
        return std::make_shared<SystemKeyring>();
    }
    return nullptr;
}

struct Arguments {
    std::filesystem::path data_dir;
    std::filesystem::path ui_dir = HOARDLINE_TESTHOST_UI_DIR;
    std::shared_ptr<SecretStore> keyring = keyring_named("memory");
    // The start of a clock that moves only through POST /clock.
    std::optional<std::chrono::system_clock::time_point> manual_clock;
};

// --data-dir DIR [--ui-dir DIR] [--keyring memory|system] [--manual-clock RFC3339], in any order, each once.
std::optional<Arguments> read_arguments(int argc, char** argv) {
    Arguments out;
    bool data_given = false;
    bool ui_given = false;
    bool keyring_given = false;
    bool clock_given = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        if (flag == "--data-dir" && !data_given) {
            out.data_dir = argv[i + 1];
            data_given = true;
        } else if (flag == "--ui-dir" && !ui_given) {
            out.ui_dir = argv[i + 1];
            ui_given = true;
        } else if (flag == "--manual-clock" && !clock_given) {
            auto start = parse_rfc3339(argv[i + 1]);
            if (!start) {
                return std::nullopt;
            }
            out.manual_clock = *start;
            clock_given = true;
        } else if (flag == "--keyring" && !keyring_given) {
            out.keyring = keyring_named(argv[i + 1]);
            keyring_given = true;
        } else {
            return std::nullopt;
        }
    }
    if (argc % 2 == 0 || !data_given || !out.keyring) {
        return std::nullopt;
    }
    return out;
}

// The page's folder with the policy the window derives from the same base URL.
Result<PageSite> page_site(const std::filesystem::path& ui_dir, const AppSettings& settings) {
    auto folder = PageFolder::open(ui_dir);
    if (!folder) {
        return fail(std::move(folder.error()));
    }
    auto api = parse_api_base_url(settings.api_base_url);
    if (!api) {
        return fail(std::move(api.error()));
    }
    return PageSite{std::move(*folder), content_security_policy(*api)};
}

int run(int argc, char** argv) {
    const auto arguments = read_arguments(argc, argv);
    if (!arguments) {
        fmt::print(stderr, "usage: hoardline-testhost --data-dir DIR [--ui-dir DIR] [--keyring memory|system] "
                           "[--manual-clock RFC3339]\n");
        return 2;
    }

    // Every thread started from here on inherits the blocked set, so only the waiter below sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    auto store = open_database(arguments->data_dir);
    if (!store) {
        return fatal("Failed to initialize database: " + store.error().full_text());
    }
    std::shared_ptr<ManualClock> manual_clock;
    if (arguments->manual_clock) {
        manual_clock = std::make_shared<ManualClock>(*arguments->manual_clock);
    }
    const auto started_at = manual_clock ? manual_clock->wall_now() : std::chrono::system_clock::now();
    if (Status migrated = finish_store_steps(*store, started_at, machine_time_zone()); !migrated) {
        return fatal("Failed to migrate scheduled backup times to machine-local time: " + migrated.error().full_text());
    }
    auto installation_id = load_or_create_installation_id(*store);
    if (!installation_id) {
        return fatal("Failed to initialize installation ID: " + installation_id.error().full_text());
    }
    auto token = new_token();
    if (!token) {
        return fatal("Could not create the access token: " + token.error().full_text());
    }

    auto events = std::make_shared<SseEventSink>();
    // With a hand clock the organization's delivery retries wait on it as well.
    std::shared_ptr<Sleeper> sleeper;
    if (manual_clock) {
        sleeper = std::make_shared<ManualSleeper>(*manual_clock, ManualSleepMode::WaitForAdvance);
    }
    auto backend = build_backend(std::move(*store), *installation_id, events,
                                 BackendSecrets{.keyring = arguments->keyring, .data_dir = arguments->data_dir},
                                 manual_clock, sleeper);
    if (!backend) {
        return fatal(backend.error().message());
    }

    auto site = page_site(arguments->ui_dir, backend->app.settings);
    if (!site) {
        backend->shutdown();
        return fatal(site.error().message());
    }

    // With a hand clock the scheduler ticks only when the clock is moved, so a test decides when runs happen.
    start_scheduler(*backend,
                    manual_clock ? std::nullopt : std::optional(std::chrono::steady_clock::duration(SCHEDULER_PERIOD)));
    start_heartbeat(*backend, HeartbeatTiming{.clock = manual_clock, .hand_moved = manual_clock != nullptr});
    TestHostServer server(backend->dispatcher, events, *token, std::move(*site));
    if (manual_clock) {
        server.serve_clock([manual_clock, scheduler = backend->scheduler,
                            heartbeat = backend->heartbeat](std::int64_t seconds) -> Result<std::string> {
            manual_clock->advance(std::chrono::seconds(seconds));
            if (!scheduler->tick_now() || !heartbeat->clock_moved()) {
                return fail("The scheduler has stopped");
            }
            return format_rfc3339_utc(manual_clock->wall_now());
        });
    }
    const int port = server.bind_loopback();
    if (port < 0) {
        return fatal("Could not listen on 127.0.0.1");
    }
    // Serve on a thread of its own and announce the address only once the server runs, so that a
    // stop signal sent right after the first line is never missed.
    std::atomic<bool> served = false;
    std::atomic<bool> finished = false;
    std::thread serving([&server, &served, &finished] {
        served = server.listen();
        finished = true;
        if (!served) {
            // The main thread waits for a stop signal; give it the one it waits for.
            ::kill(::getpid(), SIGTERM);
        }
    });
    while (!server.is_running() && !finished) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!finished) {
        fmt::print("http://127.0.0.1:{}/ {}\n", port, *token);
        std::fflush(stdout);
    }
    int received = 0;
    sigwait(&stop_signals, &received);
    server.stop();
    serving.join();
    backend->shutdown();
    return served ? 0 : fatal("The server stopped with an error");
}

} // namespace
} // namespace hoardline::testhost

int main(int argc, char** argv) {
    return hoardline::testhost::run(argc, argv);
}
