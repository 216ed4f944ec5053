#pragma once

#include "shell/shell_app.hpp"

namespace hoardline {

// The product's mark (a vault dial on a rounded tile), drawn in code so no image file has to ship.
RgbaImage draw_mark(int size);

inline RgbaImage tray_icon_image() {
    return draw_mark(32);
}
inline RgbaImage window_icon_image() {
    return draw_mark(128);
}

} // namespace hoardline
