// Watching a recording like a film, on the game's own front-end code in a
// front end of the tests' own on offscreen Mesa (offscreen_front_end.h):
// and sequences of controls (pause, steps, speeds, jumps either way) are
// carried out as the window's keys carry them out. After each, the state is
// the replay's straight playback's at the same tick, byte for byte; after a
// jump, a pause, the end or play that drew every frame the picture is within
// 2 of 255 of the straight one's; the verdict at the end is the straight run's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/world.h"
#include "game/game.h"
#include "offscreen_front_end.h"
#include "platform/race.h"
#include "png_io.h"
#include "replay/dump.h"
#include "replay_runner.h"

namespace {

constexpr std::uint64_t kTicks = 1500;

struct Sequence {
    const char* name;
    // Controls and beats of the tick clock, in order (see carry_out).
    const char* steps;
    std::uint64_t tick;  // where the film stands after them
    bool pictured;       // the picture is the straight playback's: every frame drawn, or drawn again
};

// Two snapshots lie at 0 and 600 once tick 600 has been played; 1500 is the end.
const Sequence kSequences[] = {
    {"PlaysStraight", "beats:90", 90, true},
    {"PausesAndStepsBothWays", "beats:40 pause beats:30 . . . , .", 43, true},
    {"StepsBackAcrossASnapshot", "at:601 pause , ,", 599, true},
    {"QuarterSpeed", "< < beats:40", 10, true},
    {"HalfSpeed", "< beats:41", 20, true},
    // 8x passes seven ticks of eight without drawing; a pause draws the picture again.
    {"EightTimesThenPause", "> > > beats:20 pause", 160, true},
    {"EightTimesToTheEnd", "> > > at:1400 beats:13", kTicks, true},
    // One frame that took a second and a half: the film keeps its pace.
    {"SlowFrameThenPause", "burst:90 pause", 90, true},
    // The page's stop-at: the film stands still there whatever the frames.
    {"StopsAtATickPassedTo", "stop:100 burst:150", 100, true},
    {"StopsAtATickAtEightTimes", "stop:130 > > > beats:40", 130, true},
    {"JumpsForwardPastWhatWasPlayed", "beats:10 at:1234", 1234, true},
    {"JumpsBackToNearTheStart", "at:1300 at:17", 17, true},
    {"JumpsBackFromFarOn", "at:1450 left", 1150, true},
    {"JumpsOntoAKeptState", "at:700 at:600", 600, true},
    {"FiveSecondsOnAndTenths", "right 7", 1050, true},
    {"JumpDuringEightTimes", "> > > beats:10 at:700 beats:5", 740, false},
    {"HomeAfterPlaying", "beats:50 home", 0, true},
    {"EndAfterJumpingAround", "at:900 at:300 end", kTicks, true},
    {"TimelineDraggedInOneFrame", "beats:30 drag:300,900,1100", 1100, true},
};

std::string scratch() { return scratch_dir("watch-" + std::to_string(getpid())); }

std::vector<std::uint8_t> state_now()
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(dump::kRecordBytes);
    for_each_state_word([&bytes](std::uint32_t word) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    });
    return bytes;
}

// The largest difference in any channel of any pixel between the window's
// picture and the replay's frame at `tick` in `dir`.
int picture_difference(const std::string& dir, std::uint64_t tick)
{
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%05llu.png", static_cast<unsigned long long>(tick));
    const Image straight = read_png(dir + name);
    EXPECT_EQ(straight.width, kPictureWidth) << name;
    offscreen_window().capture();
    const auto& shown = offscreen_window().pixels();
    int most = 0;
    for (int y = 0; y < straight.height; ++y)
        for (int x = 0; x < straight.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const int a = straight.rgb[(static_cast<std::size_t>(y) * straight.width + x) * 3 + c];
                const int b = shown[(static_cast<std::size_t>(straight.height - 1 - y) * straight.width + x) * 4 + c];
                most = std::max(most, std::abs(a - b));
            }
    return most;
}

class Watch : public testing::TestWithParam<Sequence> {
protected:
    // The recording, made by the replay from a scripted run that takes
    // powerups and sees the whole sweep, with that run's state and frame at
    // every tick a sequence ends on: a recording plays back in sync with the
    // run it recorded, tick by tick, so they are its straight playback's.
    static void SetUpTestSuite()
    {
        dir_ = scratch();
        recording_ = dir_ + "/watch.demo";
        std::set<std::uint64_t> ticks;
        for (const Sequence& s : kSequences)
            ticks.insert(s.tick);
        const auto add = [](std::string& list, std::uint64_t t) {
            if (!list.empty())
                list += ',';
            list += std::to_string(t);
        };
        std::string dumps, frames;
        for (const std::uint64_t t : ticks) {
            add(dumps, t);
            // Tick 0 has no frame: the picture is black.
            if (t > 0)
                add(frames, t);
        }
        const RunResult r = run_replay("--world 5 --ticks " + std::to_string(kTicks) + " --keys " BITROT_WATCH_KEYS
                                       " --record " + recording_ + " --dump " + dir_ + "/straight.bin --dump-at " +
                                       dumps + " --png-dir " + dir_ + " --png-at " + frames);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        straight_ = read_file(dir_ + "/straight.bin");
        std::size_t record = 0;
        for (const std::uint64_t t : ticks)
            offsets_.push_back({t, record++ * dump::kRecordBytes});
        ASSERT_EQ(straight_.size(), offsets_.size() * dump::kRecordBytes);
    }

    static std::string straight_state(std::uint64_t tick)
    {
        for (const auto& [t, offset] : offsets_)
            if (t == tick)
                return straight_.substr(offset, dump::kRecordBytes);
        return {};
    }

    // A game started on the recording, as `bitrot --play` starts one.
    void SetUp() override
    {
        reset_world();
        tim = 0;
        ASSERT_FALSE(prepare_run({"--play", recording_}).has_value());
        ASSERT_TRUE(start_game());
        game_started();
    }

    void TearDown() override { end_game(); }

    // The tick clock beats `n` times, the loop turning after each until no
    // tick is pending (a screen that keeps up) or, in a burst, only after
    // the last (a frame that took that long).
    static void beats(int n, bool burst)
    {
        for (int i = 0; i < n; ++i) {
            offscreen_clock_beat();
            if (burst && i + 1 < n)
                continue;
            do
                main_loop_step();
            while (tim.load() > 0);
        }
    }

    // Steps: beats:N and burst:N; at:K (the timeline); drag:K,L,... (the
    // timeline's places, all before the loop turns); stop:K (the page's
    // stop-at); the keys pause . , < > left right home end and the digits.
    static void carry_out(const std::string& steps)
    {
        std::istringstream words(steps);
        std::string step;
        while (words >> step) {
            if (step.rfind("beats:", 0) == 0 || step.rfind("burst:", 0) == 0) {
                beats(std::stoi(step.substr(6)), step[1] == 'u');
                continue;
            }
            if (step.rfind("stop:", 0) == 0) {
                stop_watching_at(std::stoull(step.substr(5)));
                continue;
            }
            if (step.rfind("drag:", 0) == 0) {
                std::istringstream places(step.substr(5));
                std::string place;
                while (std::getline(places, place, ','))
                    watch_control({WatchControl::ToTick, std::stoull(place)});
                main_loop_step();
                continue;
            }
            watch_control(control_named(step));
            main_loop_step();
        }
    }

    static WatchControl control_named(const std::string& name)
    {
        if (name.rfind("at:", 0) == 0)
            return {WatchControl::ToTick, std::stoull(name.substr(3))};
        if (name.size() == 1 && name[0] >= '0' && name[0] <= '9')
            return {WatchControl::Tenths, static_cast<std::uint64_t>(name[0] - '0')};
        static const std::pair<const char*, WatchControl::Kind> keys[] = {
            {"pause", WatchControl::PauseOrGo},   {".", WatchControl::StepForward},
            {",", WatchControl::StepBack},        {"left", WatchControl::BackFiveSeconds},
            {"right", WatchControl::ForwardFiveSeconds}, {"home", WatchControl::First},
            {"end", WatchControl::Last},          {"<", WatchControl::Slower},
            {">", WatchControl::Faster}};
        for (const auto& [key, kind] : keys)
            if (name == key)
                return {kind};
        ADD_FAILURE() << "no control " << name;
        return {WatchControl::PauseOrGo};
    }

    static std::string dir_;
    static std::string recording_;
    static std::string straight_;
    static std::vector<std::pair<std::uint64_t, std::size_t>> offsets_;
};

std::string Watch::dir_;
std::string Watch::recording_;
std::string Watch::straight_;
std::vector<std::pair<std::uint64_t, std::size_t>> Watch::offsets_;

TEST_P(Watch, LandsOnTheStraightPlaybacksStateAndPicture)
{
    const Sequence& s = GetParam();
    testing::internal::CaptureStdout();
    carry_out(s.steps);
    const std::string said = testing::internal::GetCapturedStdout();
    const Film* film = film_watched();
    ASSERT_NE(film, nullptr);
    ASSERT_EQ(film->tick(), s.tick);
    const std::string straight = straight_state(s.tick);
    const std::vector<std::uint8_t> now = state_now();
    ASSERT_EQ(straight.size(), now.size());
    EXPECT_TRUE(std::memcmp(straight.data(), now.data(), now.size()) == 0)
        << "the state after tick " << s.tick << " is not the straight playback's";
    if (s.pictured && s.tick > 0) {
        EXPECT_LE(picture_difference(dir_, s.tick), 2);
    }
    // The verdict comes once the last tick is played, as a straight run's.
    if (s.tick == kTicks)
        EXPECT_NE(said.find("in sync: 1500 ticks"), std::string::npos) << said;
    else
        EXPECT_EQ(said.find("in sync"), std::string::npos) << said;
    EXPECT_EQ(finish_run(0), 0);
}

INSTANTIATE_TEST_SUITE_P(Sequences, Watch, testing::ValuesIn(kSequences),
                         [](const testing::TestParamInfo<Sequence>& info) { return info.param.name; });

// Jumps to ticks where the calm picture veils the recording's flashes (the
// pickups around 120 and 650): opening there, and from elsewhere in the film.
struct CalmJumpCase {
    std::uint64_t from, to;  // from 0: the film opens at `to`
};
constexpr CalmJumpCase kCalmJumps[] = {{0, 120}, {0, 140}, {0, 650}, {0, 660}, {700, 140}, {1400, 660}, {100, 650}};

// Opening at a tick with the calm picture on shows the veil a straight calm
// playback shows there: the frames a jump draws count for it as if shown.
class CalmJump : public testing::TestWithParam<CalmJumpCase> {
protected:
    static void SetUpTestSuite()
    {
        dir_ = scratch_dir("watch-calm-" + std::to_string(getpid()));
        recording_ = dir_ + "/watch.demo";
        std::set<std::uint64_t> targets;
        for (const CalmJumpCase& jump : kCalmJumps)
            targets.insert(jump.to);
        std::string ticks;
        for (const std::uint64_t t : targets)
            ticks += (ticks.empty() ? "" : ",") + std::to_string(t);
        RunResult r = run_replay("--world 5 --ticks " + std::to_string(kTicks) + " --keys " BITROT_WATCH_KEYS
                                 " --record " + recording_);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        r = run_replay("--play " + recording_ + " --calm --png-dir " + dir_ + " --png-at " + ticks);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }

    static std::string dir_;
    static std::string recording_;
};

std::string CalmJump::dir_;
std::string CalmJump::recording_;

TEST_P(CalmJump, ShowsTheStraightCalmPicture)
{
    const CalmJumpCase jump = GetParam();
    reset_world();
    tim = 0;
    testing::internal::CaptureStdout();
    const std::uint64_t opened_at = jump.from > 0 ? jump.from : jump.to;
    ASSERT_FALSE(prepare_run({"--play", recording_, "--calm", "--at", std::to_string(opened_at)}).has_value());
    ASSERT_TRUE(start_game());
    game_started();
    if (jump.from > 0) {
        watch_control({WatchControl::ToTick, jump.to});
        main_loop_step();
    }
    testing::internal::GetCapturedStdout();
    EXPECT_LE(picture_difference(dir_, jump.to), 2);
    end_game();
    EXPECT_EQ(finish_run(0), 0);
}

INSTANTIATE_TEST_SUITE_P(Jumps, CalmJump, testing::ValuesIn(kCalmJumps),
                         [](const testing::TestParamInfo<CalmJumpCase>& info) {
                             return "From" + std::to_string(info.param.from) + "To" + std::to_string(info.param.to);
                         });

// What a race's frame shows after some of the player's ticks: the ghost where
// it stood then (none once its run has ended), its time, and once the player
// has taken the goal, theirs and the difference, signed and coloured.
TEST(Race, ShowsTheGhostAndTheTimesAtEachTick)
{
    const std::vector<GhostPose> path = {{0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}, {2, 0, 0, 0, 0, 0}};
    struct Case {
        std::optional<std::uint64_t> ghost_goal, player_goal;
        std::uint64_t ticks_played;
        std::optional<float> ghost_x;
        std::vector<std::pair<ShownLine::Colour, std::string>> lines;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, 0, 0.0f, {}},
        {std::nullopt, std::nullopt, 3, std::nullopt, {}},
        {100, std::nullopt, 2, 2.0f, {{ShownLine::Ghost, "0:01.67"}}},
        {100, 151, 150, std::nullopt, {{ShownLine::Ghost, "0:01.67"}}},
        {100, 151, 151, std::nullopt,
         {{ShownLine::Ghost, "0:01.67"}, {ShownLine::Player, "0:02.52"}, {ShownLine::Behind, "+0:00.85"}}},
        {100, 80, 4000,
         std::nullopt,
         {{ShownLine::Ghost, "0:01.67"}, {ShownLine::Player, "0:01.33"}, {ShownLine::Ahead, "-0:00.33"}}},
        {100, 100, 100, std::nullopt,
         {{ShownLine::Ghost, "0:01.67"}, {ShownLine::Player, "0:01.67"}, {ShownLine::Ahead, "0:00.00"}}},
        {std::nullopt, 90, 95, std::nullopt, {{ShownLine::Player, "0:01.50"}}},
    };
    for (const Case& c : cases) {
        Race race(path, c.ghost_goal);
        if (c.player_goal)
            race.player_took_goal(*c.player_goal);
        const ShownExtras shown = race.shown_at(c.ticks_played);
        SCOPED_TRACE("after " + std::to_string(c.ticks_played) + " ticks");
        ASSERT_EQ(shown.ghost.has_value(), c.ghost_x.has_value());
        if (c.ghost_x)
            EXPECT_EQ(shown.ghost->x, *c.ghost_x);
        ASSERT_EQ(shown.readout.size(), c.lines.size());
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(shown.readout[i].colour, c.lines[i].first) << i;
            EXPECT_EQ(shown.readout[i].text, c.lines[i].second) << i;
        }
    }
}

}  // namespace
