#pragma once

#include <string_view>

namespace hoardline {

// The name of the script message channel the bridge posts on.
inline constexpr std::string_view BRIDGE_CHANNEL = "hoardline";

// The user script injected at document start into our own top frame: it defines window.__HOARDLINE__ and
// the receiver the shell's replies and events are evaluated into.
std::string_view bridge_script();

} // namespace hoardline
