#include <cstdlib>
#include <vector>

#include "render/frame.h"
#include "render/gl.h"
#include "render_fixture.h"

namespace {

// Looks straight down on a 200 x 200 stretch of floor from x0: a floor cell
// is 100 x 75 pixels, world z grows up the screen.
void look_down_at(float x0)
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(x0, x0 + 200, -100, 100, -1000, 1000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glRotatef(-90, 1, 0, 0);
}

enum class Cell { NotCandidate, Hole, Present };

// The floor as the fixed seed lays it out: one draw per candidate, in order.
std::vector<std::vector<Cell>> expected_floor()
{
    std::vector<std::vector<Cell>> rows(280, std::vector<Cell>(8, Cell::NotCandidate));
    std::srand(563245);
    for (int k = 0; k < 280; ++k)
        for (int j = 0; j < 8; ++j)
            if ((k + j) % 2 == 0)
                rows[k][j] = std::rand() % 2000 > 25 * k ? Cell::Hole : Cell::Present;
    return rows;
}

class FloorTunnel : public RenderTest {
protected:
    void SetUp() override
    {
        RenderTest::SetUp();
        // Tunnel lines out of view unless a test puts one in.
        for (auto& ring : world.tree)
            for (auto& cell : ring)
                for (int v = 0; v < 12; v += 3)
                    cell[v] = -1e6f;
    }
    void draw_over_grey(float x0)
    {
        glClearColor(0.5f, 0.5f, 0.5f, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        look_down_at(x0);
        draw_tree();
    }
    // Centre pixel of floor cell (row k, column j) in a view from x0 = 25 k0.
    Pixel cell_pixel(int k, int j, int k0) { return gl->current(100 * (k - k0) + 50, 600 - 75 * j - 37); }
    Cell seen(const Pixel& p)
    {
        if (p.r == 0 && p.g == 0 && p.b == 0)
            return Cell::Present;
        EXPECT_NEAR(p.r, 128, 1);
        return Cell::NotCandidate;
    }
};

TEST_F(FloorTunnel, CheckerboardAndHolesAreTheSameInEveryFrame)
{
    const auto rows = expected_floor();
    for (int k0 : {0, 40, 72, 200, 272}) {
        for (int frame = 0; frame < 2; ++frame) {
            // Whatever used the generator in between changes nothing.
            std::srand(1000u + static_cast<unsigned>(frame));
            draw_over_grey(25.0f * k0);
            for (int k = k0; k < k0 + 8; ++k)
                for (int j = 0; j < 8; ++j) {
                    const Cell want = rows[k][j] == Cell::Present ? Cell::Present : Cell::NotCandidate;
                    ASSERT_EQ(seen(cell_pixel(k, j, k0)), want) << "row " << k << " column " << j;
                }
        }
    }
}

TEST_F(FloorTunnel, MouthIsAlmostBareAndRowsFrom2000AreComplete)
{
    const auto rows = expected_floor();
    draw_over_grey(0);
    int present_in_row_0 = 0;
    for (int j = 0; j < 8; ++j)
        present_in_row_0 += seen(cell_pixel(0, j, 0)) == Cell::Present;
    EXPECT_LE(present_in_row_0, 1);
    // From x = 2000 on every candidate is drawn: a plain checkerboard.
    for (int k0 : {80, 200, 272}) {
        draw_over_grey(25.0f * k0);
        for (int k = k0; k < k0 + 8; ++k)
            for (int j = 0; j < 8; ++j)
                ASSERT_EQ(seen(cell_pixel(k, j, k0)), (k + j) % 2 == 0 ? Cell::Present : Cell::NotCandidate)
                    << k << "/" << j;
    }
}

TEST_F(FloorTunnel, WinFlipsFloorAndTunnelTogether)
{
    // One tunnel line across the floor at z = 90, x from 2010 to 2190.
    float* v = world.tree[10][0];
    const float line[6] = {2010, 1, 90, 2190, 1, 90};
    for (int i = 0; i < 6; ++i)
        v[i] = line[i];
    for (int flag : {0, 1}) {
        win = flag;
        draw_over_grey(2000);
        const int shade = flag ? 255 : 0;
        const Pixel floor_cell = cell_pixel(80, 0, 80);  // a candidate
        const Pixel tunnel = gl->current(400, 600 - 190 * 3);
        EXPECT_EQ(floor_cell.r, shade);
        EXPECT_EQ(floor_cell.g, shade);
        EXPECT_EQ(tunnel.r, shade) << "win " << flag;
        EXPECT_EQ(tunnel.b, shade) << "win " << flag;
    }
}

// Lays one tunnel line, given as two vertices, across the floor at z = 90
// from x = 2010 to 2190, into the tunnel's vertex pair `pair`.
void lay_line(int pair)
{
    float* v = &world.tree[0][0][0] + 6 * pair;
    const float line[6] = {2010, 1, 90, 2190, 1, 90};
    for (int i = 0; i < 6; ++i)
        v[i] = line[i];
}

TEST_F(FloorTunnel, EveryTunnelLineIsDrawnOverWhateverLiesInFront)
{
    struct Case {
        const char* what;
        int pair;
        float floor_depth;  // depth the buffer is cleared to: 0 hides everything tested against it
    } cases[] = {{"ring 0's first line", 0, 1}, {"ring 499's last line", kTunnelVertices / 2 - 1, 1},
                 {"a line behind everything", 0, 0}};
    for (const Case& c : cases) {
        SetUp();
        lay_line(c.pair);
        glClearDepth(c.floor_depth);
        draw_over_grey(2000);
        glClearDepth(1);
        const Pixel tunnel = gl->current(400, 600 - 190 * 3);
        EXPECT_EQ(tunnel.r, 0) << c.what;
        EXPECT_EQ(tunnel.g, 0) << c.what;
    }
}

TEST_F(FloorTunnel, LeavesTheStateTheNextPassesExpect)
{
    fake::platform.clock_value = 4242;
    draw_over_grey(0);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    float width = 0;
    glGetFloatv(GL_LINE_WIDTH, &width);
    EXPECT_FLOAT_EQ(width, 2.71f);
    // Reseeded from the clock after the floor.
    const int next = std::rand();
    std::srand(4242);
    EXPECT_EQ(next, std::rand());
}

}  // namespace
