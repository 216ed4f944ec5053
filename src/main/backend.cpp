#include "main/backend.hpp"

#include "main/command_registration.hpp"

namespace hoardline {
namespace {

constexpr std::size_t COMMAND_WORKERS = 8;

} // namespace

void Backend::shutdown() const {
    if (app.commands) {
        app.commands->shutdown();
    }
}

Result<Backend> build_backend(Connection store, const std::string& installation_id,
                              std::shared_ptr<EventSink> events, std::shared_ptr<const ShellHooks> shell) {
    // The service client takes the installation identifier once it is part of the state.
    static_cast<void>(installation_id);
    auto settings = app_settings_from_environment();
    if (!settings) {
        return fail(settings.error());
    }
    AppHandle app{
        .state = std::make_shared<AppStateWrapper>(AppState{.store = std::move(store)}),
        .events = std::move(events),
        .commands = std::make_shared<TaskPool>(COMMAND_WORKERS),
        .blocking = std::make_shared<BlockingPool>(),
        .settings = std::move(*settings),
        .shell = std::move(shell),
    };
    auto registry = std::make_shared<CommandRegistry>();
    if (Status registered = register_all_commands(*registry); !registered) {
        app.commands->shutdown();
        return fail(registered.error());
    }
    auto dispatcher = std::make_shared<const Dispatcher>(registry, app);
    return Backend{.app = std::move(app), .dispatcher = std::move(dispatcher)};
}

} // namespace hoardline
