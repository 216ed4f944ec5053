#include "main/backend.hpp"

#include "auth/remembered_session.hpp"
#include "auth/session_state.hpp"
#include "main/command_registration.hpp"
#include "operations/session_hooks_install.hpp"

namespace hoardline {
namespace {

constexpr std::size_t COMMAND_WORKERS = 8;

} // namespace

void Backend::shutdown() const {
    if (app.commands) {
        app.commands->shutdown();
    }
}

Result<Backend> build_backend(Connection store, const std::string& installation_id, std::shared_ptr<EventSink> events,
                              std::shared_ptr<const ShellHooks> shell, BackendSecrets secrets) {
    auto settings = app_settings_from_environment();
    if (!settings) {
        return fail(settings.error());
    }
    use_remembered_session_keyring(std::move(secrets.keyring), std::move(secrets.data_dir));
    auto client = api_client_new(ApiClientOptions{.base_url = settings->api_base_url,
                                                  .installation_id = installation_id,
                                                  .rewrite_remembered_session = update_remembered_session_tokens});
    if (!client) {
        return fail(client.error());
    }
    AppHandle app{
        .state =
            std::make_shared<AppStateWrapper>(AppState{.api_client = std::move(*client), .store = std::move(store)}),
        .events = std::move(events),
        .commands = std::make_shared<TaskPool>(COMMAND_WORKERS),
        .blocking = std::make_shared<BlockingPool>(),
        .settings = std::move(*settings),
        .shell = std::move(shell),
    };
    install_session_hooks();
    restore_remembered_session(*app.state);
    auto registry = std::make_shared<CommandRegistry>();
    if (Status registered = register_all_commands(*registry); !registered) {
        app.commands->shutdown();
        return fail(registered.error());
    }
    auto dispatcher = std::make_shared<const Dispatcher>(registry, app);
    return Backend{.app = std::move(app), .dispatcher = std::move(dispatcher)};
}

} // namespace hoardline
