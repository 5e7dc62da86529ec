#include "core/generate.h"

#include <cmath>
#include <numbers>

#include "core/random.h"
#include "core/world.h"

namespace {

constexpr float kCellWidth = 0.19634955f;  // pi/16 rounded to single precision
constexpr int kFullRadiusRings = 469;      // rings 0..468 keep radius 100

void place_powerups()
{
    for (auto& p : world.powerups) {
        const int k1 = random_next() % 1024;
        p[2] = static_cast<float>(k1 / 1024.0 * 100 * 2 - 100);
        const int k2 = random_next() % 1024;
        p[0] = static_cast<float>(k2 / 1024.0 * 7000);
        p[1] = 10.0f;
    }
    // The goal's two draws are still made above, so every run spends 64.
    world.powerups[0][0] = 6200.0f;
    world.powerups[0][1] = 10.0f;
    world.powerups[0][2] = 0.0f;
}

void fill_cell(float* cell, float x, float radius, double a, double a_end)
{
    const float x_end = x + 14.0f;
    const double b = radius;
    const float edge[2][2] = {
        {static_cast<float>(b * std::sin(a)), static_cast<float>(b * std::cos(a))},
        {static_cast<float>(b * std::sin(a_end)), static_cast<float>(b * std::cos(a_end))},
    };
    // Two crossing diagonals: (x, a)-(x+14, a') and (x, a')-(x+14, a).
    const float vertices[4][3] = {
        {x, edge[0][0], edge[0][1]},
        {x_end, edge[1][0], edge[1][1]},
        {x, edge[1][0], edge[1][1]},
        {x_end, edge[0][0], edge[0][1]},
    };
    for (int v = 0; v < 4; ++v)
        for (int k = 0; k < 3; ++k)
            cell[v * 3 + k] = vertices[v][k];
}

float tapered_radius(int ring)
{
    const float quarter = static_cast<float>(kRings - ring) / 32.0f;
    return static_cast<float>(100.0 * std::sin(static_cast<double>(quarter) * std::numbers::pi / 2));
}

void build_tunnel()
{
    for (int i = 0; i < kRings; ++i) {
        const float x = static_cast<float>(i * 7000 / kRings);
        for (int j = 0; j < kCellsPerRing; ++j) {
            const float a = static_cast<float>(j * std::numbers::pi / 16);
            // The end angle is the sum of two singles kept in double; it is
            // not the next cell's start angle.
            const double a_end = static_cast<double>(a) + static_cast<double>(kCellWidth);
            // The nearer the mouth, the more cells stay empty.
            if (random_next() % 50 > i)
                continue;
            const float radius = i >= kFullRadiusRings ? tapered_radius(i) : 100.0f;
            fill_cell(world.tree[i][j], x, radius, a, a_end);
        }
    }
}

}  // namespace

void generate_stuff()
{
    place_powerups();
    build_tunnel();
}
