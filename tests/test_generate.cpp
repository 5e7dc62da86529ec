/*
 * Checks the tunnel and powerups that generate_stuff builds from std::rand, for three seeds. The
 * fixture seeds and generates before each test; some tests then seed again and replay the stream
 * beside the result. That relies on the order of draws: two per powerup, then one per cell, ring
 * by ring. The others compare stored vertices with exact single-precision values.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/generate.h"
#include "core/world.h"
#include "fake_platform.h"
#include "test_util.h"

namespace {

class Generate : public ::testing::TestWithParam<unsigned> {
protected:
    void SetUp() override
    {
        fake::reset();
        std::srand(GetParam());
        generate_stuff();
    }
};

INSTANTIATE_TEST_SUITE_P(Seeds, Generate, ::testing::Values(1u, 42u, 1765776000u));

TEST_P(Generate, Draws8064ValuesInAll)
{
    std::srand(GetParam());
    for (int i = 0; i < 8064; ++i)
        std::rand();
    // The 8065th value: 64 draws go to the powerups and 500 * 16 = 8000 to the cells, so one draw
    // more or fewer shifts it.
    const int next_expected = std::rand();
    fake::reset();
    std::srand(GetParam());
    generate_stuff();
    EXPECT_EQ(std::rand(), next_expected);
}

TEST_P(Generate, PowerupsLieOnTheirGridsAndTheGoalIsFixed)
{
    EXPECT_EQ(world.powerups[0][0], 6200.0f);
    EXPECT_EQ(world.powerups[0][1], 10.0f);
    EXPECT_EQ(world.powerups[0][2], 0.0f);
    std::srand(GetParam());
    for (int i = 0; i < kPowerups; ++i) {
        // z is drawn before x. Both grid steps are multiples of 1/128, so the products are exact
        // in float: 1023 gives z = 99.8046875 and x = 6993.1640625.
        const int k1 = std::rand() % 1024;
        const int k2 = std::rand() % 1024;
        if (i == 0)
            continue;  // the goal's draws are spent and overwritten
        EXPECT_EQ(world.powerups[i][2], -100.0f + k1 * 0.1953125f) << i;
        EXPECT_EQ(world.powerups[i][0], k2 * 6.8359375f) << i;
        EXPECT_EQ(world.powerups[i][1], 10.0f) << i;
        EXPECT_GE(world.powerups[i][0], 0.0f);
        EXPECT_LE(world.powerups[i][0], 6993.1640625f);
        EXPECT_GE(world.powerups[i][2], -100.0f);
        EXPECT_LE(world.powerups[i][2], 99.8046875f);
    }
}

bool cell_filled(int ring, int cell)
{
    for (float f : world.tree[ring][cell])
        if (f != 0.0f)
            return true;
    return false;
}

TEST_P(Generate, MouthIsThinnedByTheDrawAndRingsFrom49AreComplete)
{
    std::srand(GetParam());
    for (int i = 0; i < 64; ++i)
        std::rand();
    int present_near_mouth = 0;
    for (int ring = 0; ring < kRings; ++ring)
        for (int cell = 0; cell < kCellsPerRing; ++cell) {
            // The remainder is 0 to 49, so ring 0 keeps a cell one time in 50 and ring 49 always
            // does. Complete rings draw too, which keeps the stream in step.
            const bool drawn_present = std::rand() % 50 <= ring;
            ASSERT_EQ(cell_filled(ring, cell), drawn_present) << ring << "/" << cell;
            if (ring >= 49)
                ASSERT_TRUE(cell_filled(ring, cell));
            else
                present_near_mouth += drawn_present;
        }
    // About half of rings 0..48's 784 cells survive.
    EXPECT_GT(present_near_mouth, 300);
    // The expected count is 16 * (1 + 2 + ... + 49) / 50 = 392.
    EXPECT_LT(present_near_mouth, 480);
}

TEST_P(Generate, CellsAreCrossingDiagonalsAlongTheRing)
{
    for (int ring = 49; ring < kRings; ++ring)
        for (int cell = 0; cell < kCellsPerRing; ++cell) {
            // Four vertices of x, y, z form two lines, 0 to 1 and 2 to 3. Both run from x to x +
            // 14 but swap angles, so they cross.
            const float* v = world.tree[ring][cell];
            const float x = static_cast<float>(14 * ring);
            ASSERT_EQ(v[0], x);
            ASSERT_EQ(v[3], x + 14);
            ASSERT_EQ(v[6], x);
            ASSERT_EQ(v[9], x + 14);
            // Vertex 3 sits at vertex 0's angle, vertex 2 at vertex 1's.
            ASSERT_EQ(v[10], v[1]);
            ASSERT_EQ(v[11], v[2]);
            ASSERT_EQ(v[7], v[4]);
            ASSERT_EQ(v[8], v[5]);
        }
    EXPECT_EQ(world.tree[499][15][3], 7000.0f);
}

TEST_P(Generate, FarRingsTaperAlongAQuarterSine)
{
    // The radius is 100 * cos((ring - 468) * pi / 64): ring 484 is 16 steps in, at 45 degrees,
    // hence 70.71.
    struct Row {
        int ring;
        float radius;
    } rows[] = {{468, 100.0f}, {469, 99.8795471f}, {484, 70.7106781f}, {496, 19.5090313f}, {499, 4.90676737f}};
    for (const Row& row : rows) {
        // Cell 0 starts at angle 0, on the floor at z = radius.
        EXPECT_EQ(world.tree[row.ring][0][2], row.radius) << row.ring;
        EXPECT_EQ(world.tree[row.ring][0][1], 0.0f) << row.ring;
    }
}

TEST_P(Generate, CellEndAngleIsTheUnroundedSumOfStartAndWidth)
{
    // Where rounding the end angle to single would move a vertex, the stored
    // vertex must match the unrounded angle.
    const double width = double{0.19634955f};
    int telling_cells = 0;
    for (int cell = 0; cell < kCellsPerRing; ++cell) {
        const double start = static_cast<float>(cell * 3.141592653589793 / 16);
        const double end = start + width;
        const float exact_z = static_cast<float>(100.0 * std::cos(end));
        const float rounded_z = static_cast<float>(100.0 * std::cos(double{static_cast<float>(end)}));
        const float exact_y = static_cast<float>(100.0 * std::sin(end));
        // Ring 200 lies past the thinned mouth and before the taper, so its cells are present at
        // radius 100.
        EXPECT_EQ(world.tree[200][cell][4], exact_y) << cell;
        EXPECT_EQ(world.tree[200][cell][5], exact_z) << cell;
        // Without at least one such cell, the checks could not tell the two roundings apart.
        telling_cells += exact_z != rounded_z;
    }
    EXPECT_GT(telling_cells, 0);
}

}  // namespace
