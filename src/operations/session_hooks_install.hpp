#pragma once

namespace hoardline {

// Gives sign-in the account-change guard of the operation registry and the engine's session-cache reset.
void install_session_hooks();

} // namespace hoardline
