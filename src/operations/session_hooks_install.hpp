#pragma once

#include "state/engine.hpp"

namespace hoardline {

// Gives the engine's sign-in the account-change guard of its operation registry and the reset of its
// session caches. The hooks share ownership of the parts they use.
void install_session_hooks(const Engine& engine);

} // namespace hoardline
