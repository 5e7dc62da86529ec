// What is laid over the picture as it is shown, never drawn into it: the
// ghost of another run of the same world, and the calm picture. Measured on
// the presented frames, offscreen: the replay's PNG frames and the window of
// the game's own front-end code (offscreen_front_end.h).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/world.h"
#include "demo/format.h"
#include "game/game.h"
#include "offscreen_front_end.h"
#include "png_io.h"
#include "replay/dump.h"
#include "replay_runner.h"

namespace {

// Mean relative luminance (WCAG 2.x) of RGBA pixels.
double mean_luminance_of(const std::vector<std::uint8_t>& rgba)
{
    const auto linear = [](int value) {
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    double table[256];
    for (int v = 0; v < 256; ++v)
        table[v] = linear(v);
    double sum = 0;
    for (std::size_t i = 0; i < rgba.size(); i += 4)
        sum += 0.2126 * table[rgba[i]] + 0.7152 * table[rgba[i + 1]] + 0.0722 * table[rgba[i + 2]];
    return sum / static_cast<double>(rgba.size() / 4);
}

// The most times the brightness swung by a tenth (WCAG's flash threshold)
// within any 60 frames: a swing ends where the brightness has moved that far
// from the extreme it reached since the last swing, the other way.
int most_swings_in_a_second(const std::vector<double>& brightness)
{
    std::vector<std::size_t> swung_at;
    int last_way = 0;
    double low = brightness.empty() ? 0 : brightness[0], high = low;
    for (std::size_t frame = 1; frame < brightness.size(); ++frame) {
        const double b = brightness[frame];
        const int way = b - low >= 0.1 && last_way != 1 ? 1 : high - b >= 0.1 && last_way != -1 ? -1 : 0;
        if (way != 0) {
            swung_at.push_back(frame);
            last_way = way;
            low = high = b;
        } else {
            low = std::min(low, b);
            high = std::max(high, b);
        }
    }
    int most = 0;
    for (std::size_t i = 0; i < swung_at.size(); ++i) {
        int in_second = 0;
        for (std::size_t j = i; j < swung_at.size() && swung_at[j] < swung_at[i] + 60; ++j)
            ++in_second;
        most = std::max(most, in_second);
    }
    return most;
}

bool is_ghost_colour(const unsigned char* rgb) { return rgb[2] - rgb[0] >= 64 && rgb[2] - rgb[1] >= 20; }

float state_float(const std::string& dump, std::size_t record, std::size_t word)
{
    float value;
    std::memcpy(&value, dump.data() + record * dump::kRecordBytes + word * 4, 4);
    return value;
}

constexpr std::size_t word_of(std::size_t byte_offset) { return byte_offset / 4; }
constexpr std::size_t kPlayerX = word_of(offsetof(WorldBlock, playerx));
constexpr std::size_t kPlayerY = word_of(offsetof(WorldBlock, playery));
// The scalars follow the block: win, move_speed, blur, fov.
constexpr std::size_t kFov = sizeof(WorldBlock) / 4 + 3;

// A game started from the world as the program starts, as `bitrot ARGUMENTS` starts one.
bool start(const std::vector<std::string>& arguments)
{
    reset_world();
    tim = 0;
    if (prepare_run(arguments).has_value() || !start_game())
        return false;
    game_started();
    return true;
}

// One beat of the tick clock, and the loop turned until it is played.
void one_beat()
{
    offscreen_clock_beat();
    do
        main_loop_step();
    while (tim.load() > 0);
}

void write_text(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::vector<unsigned char> read_bytes(const std::string& path)
{
    const std::string text = read_file(path);
    return {text.begin(), text.end()};
}

void write_bytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

class Shown : public testing::Test {
protected:
    // World 5: a ghost that walks straight ahead from the start, and a run
    // that weaves through the powerups, flashing at every pickup.
    static void SetUpTestSuite()
    {
        dir_ = scratch_dir("shown-" + std::to_string(getpid()));
        write_text(dir_ + "/ahead.keys", "1 120 UP\n");
        write_text(still(), "# nothing held\n");
        RunResult r = run_replay("--world 5 --ticks 120 --keys " + dir_ + "/ahead.keys --record " + ghost() +
                                 " --dump " + dir_ + "/ghost.bin --dump-at 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14");
        ASSERT_EQ(r.status, 0) << r.err;
        r = run_replay("--world 5 --ticks " + std::to_string(kFlashingTicks) + " --keys " BITROT_FLASHING_KEYS
                       " --record " + flashing());
        ASSERT_EQ(r.status, 0) << r.err;
    }

    static std::string ghost() { return dir_ + "/ghost.demo"; }
    static std::string still() { return dir_ + "/still.keys"; }
    static std::string flashing() { return dir_ + "/flashing.demo"; }

    // Every frame of a recording watched in the game's front end with
    // `options`, presented and read back: the brightness of each, and
    // every seventh pixel's colour.
    struct Watched {
        std::vector<double> brightness;
        std::vector<std::vector<std::uint8_t>> samples;
    };
    static Watched watch(std::vector<std::string> arguments)
    {
        Watched watched;
        arguments.insert(arguments.begin(), {"--play", flashing()});
        EXPECT_TRUE(start(arguments));
        testing::internal::CaptureStdout();
        for (int tick = 0; tick < kFlashingTicks; ++tick) {
            one_beat();
            offscreen_window().capture();
            const auto& pixels = offscreen_window().pixels();
            watched.brightness.push_back(mean_luminance_of(pixels));
            std::vector<std::uint8_t> sample;
            for (int y = 0; y < kPictureHeight; y += 7)
                for (int x = 0; x < kPictureWidth; x += 7)
                    for (int c = 0; c < 3; ++c)
                        sample.push_back(pixels[(static_cast<std::size_t>(y) * kPictureWidth + x) * 4 + c]);
            watched.samples.push_back(std::move(sample));
        }
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_NE(said.find("in sync: " + std::to_string(kFlashingTicks) + " ticks"), std::string::npos) << said;
        EXPECT_EQ(finish_run(end_game()), 0);
        return watched;
    }

    static constexpr int kFlashingTicks = 600;
    static std::string dir_;
};

std::string Shown::dir_;

// The frame shown with the calm picture is the frame as drawn, or all of it
// veiled alike towards black or white: the veil is laid on the picture as
// shown, never into the picture the next frames fade from.
bool same_or_veiled(const std::vector<std::uint8_t>& drawn, const std::vector<std::uint8_t>& shown)
{
    if (drawn == shown)
        return true;
    long long drawn_sum = 0, shown_sum = 0;
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        drawn_sum += drawn[i];
        shown_sum += shown[i];
    }
    const int grey = shown_sum > drawn_sum ? 255 : 0;
    std::vector<double> opacities;
    for (std::size_t i = 0; i < drawn.size(); ++i)
        if (std::abs(drawn[i] - grey) >= 64)
            opacities.push_back(double(drawn[i] - shown[i]) / (drawn[i] - grey));
    if (opacities.empty())
        return false;
    std::nth_element(opacities.begin(), opacities.begin() + opacities.size() / 2, opacities.end());
    const double opacity = opacities[opacities.size() / 2];
    for (std::size_t i = 0; i < drawn.size(); ++i)
        if (std::abs(drawn[i] + opacity * (grey - drawn[i]) - shown[i]) > 3)
            return false;
    return true;
}

TEST_F(Shown, CalmPictureKeepsTheBrightnessFromSwingingMoreThanThreeTimesASecond)
{
    const Watched drawn = watch({});
    const Watched calm = watch({"--calm"});
    EXPECT_GT(most_swings_in_a_second(drawn.brightness), 3);
    EXPECT_LE(most_swings_in_a_second(calm.brightness), 3);
    std::printf("swings in a second at most: %d drawn, %d calm\n", most_swings_in_a_second(drawn.brightness),
                most_swings_in_a_second(calm.brightness));
    int veiled = 0;
    for (std::size_t frame = 0; frame < drawn.samples.size(); ++frame) {
        EXPECT_TRUE(same_or_veiled(drawn.samples[frame], calm.samples[frame])) << "frame " << frame + 1;
        veiled += drawn.samples[frame] != calm.samples[frame];
    }
    // Calm, not dark: most frames are shown as drawn.
    std::printf("frames veiled: %d of %d\n", veiled, kFlashingTicks);
    EXPECT_GT(veiled, 0);
    EXPECT_LT(veiled, kFlashingTicks / 2);
}

// A ghost that walks straight ahead from the start while the player stands:
// its figure stands on the floor on the picture's centre line, its feet
// where the floor beneath its eye at that tick projects (a tick late, they
// would be pixels lower), and it shrinks as it draws away.
TEST_F(Shown, GhostStandsWhereItsRunWasAtThatTick)
{
    // The clock's flash covers the picture's centre until frame 21: the
    // heights are counted after it.
    const std::vector<int> feet_at = {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, heights_at = {22, 26, 30, 34, 38};
    std::string frames, dumps;
    for (const int tick : feet_at) {
        frames += std::to_string(tick) + ",";
        dumps += std::to_string(tick - 1) + (tick == feet_at.back() ? "" : ",");
    }
    for (const int tick : heights_at)
        frames += std::to_string(tick) + (tick == heights_at.back() ? "" : ",");
    const RunResult r = run_replay("--world 5 --ticks 40 --keys " + still() + " --ghost " + ghost() + " --png-dir " +
                                   dir_ + " --png-at " + frames + " --dump " + dir_ + "/player.bin --dump-at " + dumps);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string ghost_states = read_file(dir_ + "/ghost.bin");
    const std::string player_states = read_file(dir_ + "/player.bin");
    // The ghost colour's pixels on the centre column: the lowest row and how many.
    const auto centre_column = [](int tick) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%05d.png", tick);
        const Image frame = read_png(dir_ + name);
        EXPECT_EQ(frame.width, kPictureWidth) << name;
        std::pair<int, int> lowest_and_count{-1, 0};
        for (int y = 0; y < frame.height; ++y)
            if (is_ghost_colour(&frame.rgb[(static_cast<std::size_t>(y) * frame.width + kPictureWidth / 2) * 3])) {
                lowest_and_count.first = y;
                ++lowest_and_count.second;
            }
        return lowest_and_count;
    };
    for (std::size_t i = 0; i < feet_at.size(); ++i) {
        // The frame of a tick shows the state the tick before left.
        const int tick = feet_at[i];
        const double distance = double{state_float(ghost_states, static_cast<std::size_t>(tick - 1), kPlayerX)} -
                                state_float(player_states, i, kPlayerX);
        const double eye = state_float(player_states, i, kPlayerY);
        const double fov = state_float(player_states, i, kFov);
        const double feet = kPictureHeight / 2.0 * (1 + fov * eye / distance);
        EXPECT_NEAR(centre_column(tick).first, feet, 2.0) << "tick " << tick << ", the ghost " << distance << " ahead";
    }
    int last_height = kPictureHeight;
    for (const int tick : heights_at) {
        const int height = centre_column(tick).second;
        EXPECT_GT(height, 0) << "tick " << tick;
        EXPECT_LT(height, last_height) << "tick " << tick;
        last_height = height;
    }
}

// Neither the ghost nor the calm picture reads the random stream or writes
// the state: a run records the same bytes with them as without, in the
// replay's scripted run and in the game's own front end making a copy.
TEST_F(Shown, RunsRecordTheSameWithAGhostAndTheCalmPicture)
{
    const std::string plain = dir_ + "/plain.demo", raced = dir_ + "/raced.demo";
    const std::string run = "--world 5 --ticks 300 --keys " BITROT_FLASHING_KEYS " --png-dir " + dir_ + " --png-at 300";
    ASSERT_EQ(run_replay(run + " --record " + plain).status, 0);
    const RunResult r = run_replay(run + " --record " + raced + " --ghost " + ghost() + " --calm");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(plain) == read_file(raced));
    EXPECT_EQ(run_replay("--verify " + raced).status, 0);

    const std::string copy = dir_ + "/copy.demo";
    ASSERT_TRUE(start({"--play", flashing(), "--ghost", ghost(), "--calm", "--record", copy}));
    testing::internal::CaptureStdout();
    for (int beat = 0; beat < kFlashingTicks; ++beat)
        one_beat();
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(finish_run(end_game()), 0) << said;
    EXPECT_TRUE(read_file(copy) == read_file(flashing())) << said;
}

// Watching a run that takes the goal against a slower ghost: the corner
// shows the ghost's time from the start, and the player's with the
// difference, in green for ahead, once the player has taken the goal.
TEST_F(Shown, CornerShowsTheGhostsTimeThenBothAndTheDifference)
{
    write_text(dir_ + "/fast.keys", "1 700 UP\n");
    write_text(dir_ + "/slow.keys", "1 20 UP\n41 700 UP\n");
    const RunResult fast = run_replay("--world 5 --ticks 700 --keys " + dir_ + "/fast.keys --record " + dir_ + "/fast.demo");
    const RunResult slow = run_replay("--world 5 --ticks 700 --keys " + dir_ + "/slow.keys --record " + dir_ + "/slow.demo");
    ASSERT_EQ(fast.status, 0) << fast.err;
    ASSERT_EQ(slow.status, 0) << slow.err;
    const auto goal_tick = [](const std::string& said) {
        const std::size_t goal = said.find(" goal\n");
        return goal == std::string::npos ? 0 : std::stoi(said.substr(said.rfind("sound ", goal) + 6));
    };
    const int player_goal = goal_tick(fast.out), ghost_goal = goal_tick(slow.out);
    ASSERT_GT(player_goal, 0) << fast.out;
    ASSERT_GT(ghost_goal, player_goal) << slow.out;

    testing::internal::CaptureStdout();
    ASSERT_TRUE(start({"--play", dir_ + "/fast.demo", "--ghost", dir_ + "/slow.demo"}));
    // Pixels of a colour in a line of the corner: 3 lines of 0.11 of the
    // half height from the top, the first 0.96 of the half width in.
    const auto in_line = [](int line, auto colour) {
        offscreen_window().capture();
        const auto& pixels = offscreen_window().pixels();
        int count = 0;
        const int top = static_cast<int>(kPictureHeight * (0.025 + 0.055 * line)), bottom = top + 30;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < 300; ++x) {
                const std::uint8_t* p = &pixels[(static_cast<std::size_t>(kPictureHeight - 1 - y) * kPictureWidth + x) * 4];
                count += colour(p);
            }
        return count;
    };
    const auto ghost_blue = [](const std::uint8_t* p) { return p[2] > 200 && p[0] < 80; };
    const auto ahead_green = [](const std::uint8_t* p) { return p[1] > 150 && p[0] < 80 && p[2] < 100; };
    for (int tick = 0; tick < player_goal + 5; ++tick) {
        one_beat();
        if (tick == 10) {
            EXPECT_GT(in_line(0, ghost_blue), 50) << "no ghost's time in the corner at tick 10";
            EXPECT_EQ(in_line(2, ahead_green), 0) << "a difference before the player's goal";
        }
    }
    EXPECT_GT(in_line(0, ghost_blue), 50) << "no ghost's time after the player's goal";
    EXPECT_GT(in_line(2, ahead_green), 50) << "no difference, in green, after the player's goal";
    finish_run(end_game());
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("bitrot: racing " + dir_ + "/slow.demo, its goal at "), std::string::npos) << said;
}

struct Refusal {
    const char* name;
    const char* world;  // the world played
    const char* ghost;  // the ghost's file, in the scratch folder
    const char* said;
};

// A ghost that cannot race is refused before the window opens, with one line.
TEST_F(Shown, GhostsThatCannotRaceAreRefused)
{
    std::vector<unsigned char> bytes = read_bytes(ghost());
    write_bytes(dir_ + "/damaged.demo", {bytes.begin(), bytes.end() - 7});
    bytes[demo::kHeaderBytes + 4 * demo::kTickBytes + 9] ^= key_bit(GameKey::Left);
    demo::rewrite_checks(bytes.data(), bytes.size());
    write_bytes(dir_ + "/parted.demo", bytes);
    ASSERT_EQ(run_replay("--seed 5 --ticks 10 --keys " + still() + " --record " + dir_ + "/own.demo").status, 0);
    const Refusal refusals[] = {
        {"another world", "6", "ghost.demo", "ghost.demo is a run of world 5, not of world 6"},
        {"no world", "5", "own.demo", "own.demo is not a run of a world"},
        {"out of sync", "5", "parted.demo", "out of sync from tick 5"},
        {"damaged", "5", "damaged.demo", "--ghost: cannot play"},
        {"missing", "5", "none.demo", "--ghost: cannot play"},
    };
    for (const Refusal& refusal : refusals) {
        reset_world();
        testing::internal::CaptureStderr();
        const std::optional<int> status =
            prepare_run({"--world", refusal.world, "--ghost", dir_ + "/" + refusal.ghost});
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 2) << refusal.name;
        EXPECT_NE(said.find(refusal.said), std::string::npos) << refusal.name << ": " << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << refusal.name << ": " << said;
    }
}

}  // namespace
