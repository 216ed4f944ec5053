#pragma once

#include "shell/embedded_asset.hpp"

namespace hoardline {

// The front-end files compressed into this executable by the build (see the asset packing tool).
AssetTable embedded_assets();

} // namespace hoardline
