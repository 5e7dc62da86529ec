// Watching a recording like a film, the same in the window and in the page:
// pause, step a tick either way, play slower or faster, jump to any tick.
// A jump lands on the very state a straight playback has after that tick:
// the film keeps the state every few seconds of play and plays on from the
// nearest kept one, passing the ticks it does not show without drawing
// them, then draws the last few so the picture, which each frame only
// fades, looks as it would have. Every tick's state is still compared with
// the recording once, in order, so the verdict is a straight playback's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "demo/playback.h"
#include "demo/state_checksum.h"

struct WatchControl {
    enum Kind {
        PauseOrGo,
        StepForward,  // while paused
        StepBack,     // while paused
        BackFiveSeconds,
        ForwardFiveSeconds,
        First,
        Last,
        Slower,
        Faster,
        Tenths,  // `value` tenths of the run, 0 to 9
        ToTick,  // tick `value`
    } kind;
    std::uint64_t value = 0;
};

// The speeds, in quarters of the tick clock's rate: 1/4x to 8x.
inline constexpr int kWatchSpeeds[] = {1, 2, 4, 8, 16, 32};
inline constexpr int kNormalSpeed = 2;  // index of 1x

class Film {
public:
    // `reached_end` is called the first time the last tick has been played,
    // `moved` whenever the tick the film stands at changes; `calm`: the calm
    // picture is on, and a jump draws enough frames again for its veil to be
    // the straight playback's too.
    Film(demo::Playback& playback, std::function<void()> reached_end, std::function<void()> moved, bool calm);
    ~Film();
    Film(const Film&) = delete;
    Film& operator=(const Film&) = delete;

    // After start-up, before the first tick: keeps tick 0.
    void start();
    void control(WatchControl control);
    // The ticks the loop is to draw next, of `pending` raised and not yet
    // played and those the tick clock's `beats` give at the speed chosen
    // (none while paused or past the end). Where they come faster than
    // frames are drawn, all but the last are played here without drawing:
    // the film keeps its speed as far as the screen allows, and once it
    // stands still (paused, or at the end) its picture is drawn again as a
    // straight playback's.
    int ticks_to_draw(int beats, int pending);
    // After every tick's update, however it was played.
    void tick_done();
    // Stands after tick `tick` (clamped to the run), exactly; the picture
    // drawn again and shown.
    void jump_to(std::uint64_t tick);
    // Plays no further than tick `tick`, and stands still there.
    void stop_at(std::uint64_t tick) { stop_ = tick; }

    std::uint64_t tick() const { return playback_.played(); }
    std::uint64_t ticks() const { return playback_.ticks(); }
    bool paused() const { return paused_; }
    // Quarters of the tick clock's rate.
    int speed() const { return kWatchSpeeds[speed_index_]; }
    // "tick 744 of 5400, 0:12.40, 1/4x, paused"
    std::string label() const;

    // Frames drawn again after a jump (for the picture alone, and for the
    // calm veil, which remembers swings further back), and how often the
    // state is kept.
    static constexpr std::uint64_t kRedrawnFrames = 32;
    static constexpr std::uint64_t kCalmRedrawnFrames = 120;
    static constexpr std::uint64_t kSnapshotEvery = 600;

private:
    struct Snapshot;
    void keep_snapshot();
    void restore(std::uint64_t snapshot_tick);
    // A tick played without drawing it.
    void pass_tick();
    // The picture lacks some of the frames a straight playback drew.
    bool picture_behind() const;

    demo::Playback& playback_;
    std::function<void()> reached_end_;
    std::function<void()> moved_;
    const std::uint64_t redrawn_frames_;
    std::vector<std::unique_ptr<Snapshot>> snapshots_;
    RunningStateChecksum checksum_;
    bool paused_ = false;
    int speed_index_ = kNormalSpeed;
    // Quarter beats not yet worth a tick.
    int quarters_ = 0;
    bool end_told_ = false;
    std::uint64_t stop_ = UINT64_MAX;
    // The last tick played without drawing, or the tick a state was
    // restored at; 0 when every frame since the start was drawn.
    std::uint64_t last_passed_ = 0;
};

// Tick count as the film shows it: "0:12.40".
std::string film_time(std::uint64_t tick);
