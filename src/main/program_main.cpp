#include "common/log.hpp"
#include "db/app_metadata.hpp"
#include "db/open_database.hpp"
#include "main/backend.hpp"
#include "organization/heartbeat_thread.hpp"
#include "platform/autostart.hpp"
#include "platform/data_dir.hpp"
#include "platform/keyring_libsecret.hpp"
#include "platform/process_privacy.hpp"
#include "profiles/local_zone.hpp"
#include "scheduler/scheduler_thread.hpp"
#include "shell/app_config.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/program.hpp"
#include "state/app_settings.hpp"
#include "updates/update_check.hpp"
#include "updates/updater.hpp"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace hoardline {
namespace {

Status enable_start_at_login() {
    auto program = running_program_path();
    if (!program) {
        return fail(program.error());
    }
    return enable_autostart(AppConfig::APP_ID, AppConfig::PRODUCT_NAME, *program);
}

// The store as start-up uses it, until the connection moves into the application state.
class StoreAtStartup final : public StartupStore {
public:
    explicit StoreAtStartup(Connection db) : db_(std::move(db)) {}

    Result<std::optional<std::string>> get_app_metadata(std::string_view key) override {
        return hoardline::get_app_metadata(db_, key);
    }
    Status set_app_metadata(std::string_view key, std::string_view value) override {
        return hoardline::set_app_metadata(db_, key, value);
    }
    Result<std::string> load_or_create_installation_id() override {
        return hoardline::load_or_create_installation_id(db_);
    }
    Connection& connection() { return db_; }
    Connection take() && { return std::move(db_); }

private:
    Connection db_;
};

// Events go to the page through the shell, which hands them to its own thread.
class ShellEventSink final : public EventSink {
public:
    explicit ShellEventSink(ShellApp& app) : app_(app) {}
    void emit(std::string_view event, std::string payload_json) override {
        static_cast<void>(app_.emit(event, std::move(payload_json)));
    }

private:
    ShellApp& app_;
};

// Carries the page's invocations to the dispatcher. The back end is built off the window's thread (the keyring it
// reads the remembered session from may wait on the user's unlock prompt); until it is there, invocations wait in
// arrival order, and the threads asked for start once it is.
class BackendInvoker final : public CommandInvoker {
public:
    void invoke(std::string cmd, std::string args_json, Reply reply) override {
        when_built([cmd = std::move(cmd), args_json = std::move(args_json),
                    reply = std::move(reply)](Backend& backend) mutable {
            backend.dispatcher->invoke(cmd, std::move(args_json), [reply = std::move(reply)](CommandAnswer answer) {
                reply(answer.ok, std::move(answer.body));
            });
        });
    }
    // The check waits on the network, so it runs on the command pool, never on the window's thread.
    void check_for_update(std::optional<std::chrono::milliseconds> timeout, Reply reply) override {
        when_built([timeout, reply = std::move(reply)](Backend& backend) mutable {
            const AppSettings settings = backend.app.settings;
            backend.app.commands->post(
                [settings, limit = timeout.value_or(UPDATE_CHECK_TIMEOUT)] {
                    return update_check_answer(settings, limit);
                },
                "Update check stopped unexpectedly",
                [reply = std::move(reply)](Result<std::string> answer) {
                    if (answer) {
                        reply(true, std::move(*answer));
                    } else {
                        reply(false, answer.error().message());
                    }
                });
        });
    }
    void install(Backend backend) {
        std::vector<std::move_only_function<void(Backend&)>> waiting;
        {
            std::lock_guard lock(mutex_);
            backend_ = std::move(backend);
            start_wanted_threads();
            waiting = std::move(waiting_);
        }
        for (auto& run : waiting) {
            run(*backend_);
        }
    }
    void start_scheduler() {
        std::lock_guard lock(mutex_);
        scheduler_wanted_ = true;
        start_wanted_threads();
    }
    void start_heartbeat() {
        std::lock_guard lock(mutex_);
        heartbeat_wanted_ = true;
        start_wanted_threads();
    }

private:
    void when_built(std::move_only_function<void(Backend&)> run) {
        {
            std::lock_guard lock(mutex_);
            if (!backend_) {
                waiting_.push_back(std::move(run));
                return;
            }
        }
        // Installed once and never replaced, so it is used without the lock.
        run(*backend_);
    }
    // The scheduler's thread before the heartbeat's, as start-up orders them.
    void start_wanted_threads() {
        if (!backend_) {
            return;
        }
        if (scheduler_wanted_ && !backend_->scheduler) {
            hoardline::start_scheduler(*backend_, SCHEDULER_PERIOD);
        }
        if (heartbeat_wanted_ && backend_->scheduler && !backend_->heartbeat) {
            hoardline::start_heartbeat(*backend_, HeartbeatTiming{});
        }
    }

    std::mutex mutex_;
    std::optional<Backend> backend_;
    std::vector<std::move_only_function<void(Backend&)>> waiting_;
    bool scheduler_wanted_ = false;
    bool heartbeat_wanted_ = false;
};

} // namespace
} // namespace hoardline

int main(int argc, char** argv) {
    using namespace hoardline;
    if (Status private_memory = make_process_undumpable(); !private_memory) {
        log_line("main", private_memory.error().full_text());
    }
    // Lives until the process ends: once the shell exists, the process ends without unwinding the running work.
    static BackendInvoker invoker;

    ProgramParts parts;
    parts.assets = embedded_assets();
    parts.settings = app_settings_from_environment();
    parts.invoker = &invoker;
    parts.steps.open_store = []() -> Result<std::unique_ptr<StartupStore>> {
        auto db = open_database(app_data_dir());
        if (!db) {
            return fail(db.error());
        }
        return std::make_unique<StoreAtStartup>(std::move(*db));
    };
    parts.steps.migrate_schedule_times = [](StartupStore& store) {
        return finish_store_steps(static_cast<StoreAtStartup&>(store).connection(), std::chrono::system_clock::now(),
                                  machine_time_zone());
    };
    parts.steps.enable_autostart = enable_start_at_login;
    parts.steps.start_scheduler_thread = []() -> Status {
        invoker.start_scheduler();
        return {};
    };
    parts.steps.start_heartbeat_thread = []() -> Status {
        invoker.start_heartbeat();
        return {};
    };
    parts.steps.register_state = [](ShellApp& app, std::unique_ptr<StartupStore> store,
                                    const std::string& installation_id) -> Status {
        // The shell, and so `app`, lives until the process ends.
        std::thread([&app, store = std::move(store), installation_id] {
            auto backend =
                build_backend(std::move(static_cast<StoreAtStartup&>(*store)).take(), installation_id,
                              std::make_shared<ShellEventSink>(app),
                              BackendSecrets{.keyring = std::make_shared<SystemKeyring>(), .data_dir = app_data_dir()});
            if (!backend) {
                log_line("shell", backend.error().full_text());
                std::fflush(nullptr);
                std::_Exit(EXIT_FAILURE);
            }
            invoker.install(std::move(*backend));
        }).detach();
        return {};
    };
    return run_program(argc, argv, std::move(parts));
}
