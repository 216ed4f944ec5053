#include "state/app_state.hpp"

namespace hoardline {

SessionFacts session_facts(const AppState& state) {
    return SessionFacts{state.api_client.access_token(), state.email, state.master_key.has_value()};
}

std::optional<std::string> state_owner_key(const AppState& state) {
    return account_owner_key(session_facts(state));
}

Result<ApiClient> api_client_from_state(AppStateWrapper& state) {
    // std::mutex cannot be poisoned, so the "Lock: {}" failure of a poisoned lock never arises here.
    return clone_api_client(state.lock()->api_client);
}

} // namespace hoardline
