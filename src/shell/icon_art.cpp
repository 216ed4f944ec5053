/*
 * Draws the icon pixel by pixel from two shape tests. draw_mark samples a grid of points in each
 * pixel: in_tile decides how opaque the pixel is, and in_dial how far its colour moves from TILE
 * to DIAL. Both tests use 0..1 coordinates, so the shapes scale with the size.
 */
#include "shell/icon_art.hpp"

#include <algorithm>
#include <cmath>

namespace hoardline {
namespace {

constexpr int SAMPLES = 4; // per axis, for smooth edges

struct Colour {
    double r, g, b;
};
constexpr Colour TILE{0x0f / 255.0, 0x76 / 255.0, 0x6e / 255.0};
constexpr Colour DIAL{1.0, 1.0, 1.0};

// Coverage tests in unit coordinates (0..1 across the icon).
bool in_tile(double x, double y) {
    constexpr double RADIUS = 0.2;
    // Only the corners are cut: (0.5, 0.05) gives dx 0 and dy 0.15, and 0.0225 <= 0.04 is inside,
    // while (0.05, 0.05) gives 0.045 and is outside.
    const double dx = std::max({RADIUS - x, 0.0, x - (1.0 - RADIUS)});
    const double dy = std::max({RADIUS - y, 0.0, y - (1.0 - RADIUS)});
    return dx * dx + dy * dy <= RADIUS * RADIUS;
}

bool in_dial(double x, double y) {
    const double dx = x - 0.5;
    const double dy = y - 0.5;
    const double r = std::sqrt(dx * dx + dy * dy);
    const bool ring = r >= 0.24 && r <= 0.33;
    const bool hub = r <= 0.08;
    // The handle bridges hub and ring on one side only, towards row 0, where dy is negative.
    const bool handle = std::abs(dx) <= 0.035 && dy <= -0.08 && dy >= -0.24;
    return ring || hub || handle;
}

} // namespace

RgbaImage draw_mark(int size) {
    RgbaImage image{size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4)};
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            int tile = 0;
            int dial = 0;
            for (int sy = 0; sy < SAMPLES; ++sy) {
                for (int sx = 0; sx < SAMPLES; ++sx) {
                    const double x = (px + (sx + 0.5) / SAMPLES) / size;
                    const double y = (py + (sy + 0.5) / SAMPLES) / size;
                    if (in_tile(x, y)) {
                        ++tile;
                        dial += in_dial(x, y) ? 1 : 0;
                    }
                }
            }
            const double coverage = static_cast<double>(tile) / (SAMPLES * SAMPLES);
            // Dividing by the tile samples, not all 16, keeps colour independent of coverage. With
            // 8 tile samples, 4 of them dial, mix is 0.5, red 135 and alpha 128. With no tile
            // samples the division is skipped.
            const double mix = tile == 0 ? 0.0 : static_cast<double>(dial) / tile;
            auto* p = &image.pixels[(static_cast<std::size_t>(py) * size + px) * 4];
            p[0] = static_cast<std::uint8_t>(std::lround(255 * (TILE.r + (DIAL.r - TILE.r) * mix)));
            p[1] = static_cast<std::uint8_t>(std::lround(255 * (TILE.g + (DIAL.g - TILE.g) * mix)));
            p[2] = static_cast<std::uint8_t>(std::lround(255 * (TILE.b + (DIAL.b - TILE.b) * mix)));
            p[3] = static_cast<std::uint8_t>(std::lround(255 * coverage));
        }
    }
    return image;
}

} // namespace hoardline
