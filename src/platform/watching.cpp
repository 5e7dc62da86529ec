/*
 * Moves a recording's playback to any tick and holds the chosen speed by mixing ticks that are
 * drawn with ticks that are not. Whichever way a tick is played, tick_done has to follow it: it
 * advances the playback's bookkeeping, keeps a snapshot where one is due and reports the move.
 * Jumps go back through restore and play forward again, while last_passed_ remembers from where on
 * the picture has been drawn without a gap. start has to come first, since jumps count on a kept
 * tick 0.
 */
#include "platform/watching.h"

#include <algorithm>
#include <cstdio>

#include "core/random.h"
#include "core/world.h"
#include "game/game.h"
#include "render/render.h"

namespace {

constexpr std::uint64_t kSkipTicks = 5 * kTicksPerSecond;
}  // namespace

std::string film_time(std::uint64_t tick)
{
    // Rounds to the nearest hundredth by adding half a second's ticks before dividing: tick 1
    // gives 130 / 60 = 2, shown as "0:00.02".
    const std::uint64_t hundredths = (tick * 100 + kTicksPerSecond / 2) / kTicksPerSecond;
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02llu.%02llu", static_cast<unsigned long long>(hundredths / 6000),
                  static_cast<unsigned long long>(hundredths / 100 % 60),
                  static_cast<unsigned long long>(hundredths % 100));
    return text;
}

// The whole state after a tick: the world and the random stream.
struct Film::Snapshot {
    WorldSnapshot world;
    RandomState random;
};

Film::Film(demo::Playback& playback, std::function<void()> reached_end, std::function<void()> moved, bool calm)
    : playback_(playback),
      reached_end_(std::move(reached_end)),
      moved_(std::move(moved)),
      redrawn_frames_(calm ? kCalmRedrawnFrames : kRedrawnFrames)
{
}

// Defined here because destroying snapshots_ needs the complete Snapshot type.
Film::~Film() = default;

void Film::start()
{
    keep_snapshot();
    if (playback_.finished())
        end_told_ = true;
}

void Film::keep_snapshot()
{
    auto snapshot = std::make_unique<Snapshot>();
    take_snapshot(snapshot->world);
    snapshot->random = random_state();
    snapshots_.push_back(std::move(snapshot));
}

void Film::restore(std::uint64_t snapshot_tick)
{
    // Entry i holds the state after i * kSnapshotEvery ticks, so the tick given must be a multiple
    // of that and already kept.
    const Snapshot& snapshot = *snapshots_[snapshot_tick / kSnapshotEvery];
    restore_snapshot(snapshot.world);
    random_restore(snapshot.random);
    playback_.seek(snapshot_tick);
    last_passed_ = snapshot_tick;
    moved_();
}

void Film::pass_tick()
{
    skip_tick();
    tick_done();
    last_passed_ = playback_.played();
}

bool Film::picture_behind() const
{
    return last_passed_ != 0 && playback_.played() - last_passed_ < redrawn_frames_;
}

void Film::tick_done()
{
    // Only a tick's first playing is checked against the recording; one played again after winding
    // back is merely counted.
    if (playback_.first_time())
        playback_.tick_done(checksum_.now());
    else
        playback_.tick_done_again();
    const std::uint64_t played = playback_.played();
    // The size test keeps a replayed stretch from adding a state twice: at tick 600 one is added
    // only while tick 0's is the sole entry.
    if (played % kSnapshotEvery == 0 && played / kSnapshotEvery == snapshots_.size())
        keep_snapshot();
    moved_();
    if (playback_.finished() && !end_told_) {
        end_told_ = true;
        reached_end_();
    }
}

int Film::ticks_to_draw(int beats, int pending)
{
    std::int64_t due = pending;
    if (!paused_) {
        // At 1/4x a beat adds 1 quarter, so every fourth beat gives a tick; at 8x it adds 32,
        // giving 8 ticks, of which 7 are passed and 1 is returned for drawing.
        quarters_ += beats * speed();
        due += quarters_ / 4;
        quarters_ %= 4;
    }
    const std::uint64_t last = std::min<std::uint64_t>(playback_.ticks(), stop_);
    // The inner minimum prevents an unsigned wrap when a jump has gone beyond the stop tick.
    const std::uint64_t left = last - std::min<std::uint64_t>(last, playback_.played());
    due = std::clamp<std::int64_t>(due, 0, static_cast<std::int64_t>(left));
    for (; due > 1; --due)
        pass_tick();
    // Redraws once on standing still: the jump leaves the picture caught up, so the next turn does
    // not repeat it.
    if (due == 0 && (paused_ || playback_.played() >= last) && picture_behind())
        jump_to(playback_.played());
    return static_cast<int>(due);
}

void Film::jump_to(std::uint64_t target)
{
    target = std::min<std::uint64_t>(target, playback_.ticks());
    // Ticks still pending would carry the film past the target.
    tim = 0;
    quarters_ = 0;
    if (target == playback_.played() && !picture_behind())
        return;
    // Drawn from here, so the picture at the target is the straight one's.
    const std::uint64_t drawn_from = target > redrawn_frames_ ? target - redrawn_frames_ : 0;
    // For target 1500 with 32 frames to redraw, drawing starts from 1468 and the state kept at
    // 1200 is the nearest; 268 ticks are passed, 31 run unshown and the last is shown.
    const std::uint64_t kept = std::min<std::uint64_t>(drawn_from / kSnapshotEvery, snapshots_.size() - 1) *
                               kSnapshotEvery;
    if (drawn_from == 0) {
        // Every frame drawn from the start on a black picture, as it began.
        restore(0);
        vid_clear_picture();
    } else if (playback_.played() < kept || playback_.played() > drawn_from) {
        restore(kept);
    }
    while (playback_.played() < drawn_from)
        pass_tick();
    // Holds only for target 0, where there is no tick to draw.
    if (playback_.played() == target) {
        vid_present_again();
        return;
    }
    while (playback_.played() + 1 < target) {
        run_tick_unshown();
        tick_done();
    }
    run_tick();
    tick_done();
}

void Film::control(WatchControl control)
{
    const std::uint64_t now = playback_.played();
    switch (control.kind) {
    case WatchControl::PauseOrGo:
        paused_ = !paused_;
        quarters_ = 0;
        // Ticks raised before the pause are not played after it.
        tim = 0;
        return;
    case WatchControl::StepForward:
        if (paused_ && !playback_.finished()) {
            run_tick();
            tick_done();
        }
        return;
    case WatchControl::StepBack:
        if (paused_ && now > 0)
            jump_to(now - 1);
        return;
    case WatchControl::BackFiveSeconds: jump_to(now > kSkipTicks ? now - kSkipTicks : 0); return;
    case WatchControl::ForwardFiveSeconds: jump_to(now + kSkipTicks); return;
    case WatchControl::First: jump_to(0); return;
    case WatchControl::Last: jump_to(playback_.ticks()); return;
    case WatchControl::Slower: speed_index_ = std::max(speed_index_ - 1, 0); return;
    case WatchControl::Faster:
        speed_index_ = std::min<int>(speed_index_ + 1, static_cast<int>(std::size(kWatchSpeeds)) - 1);
        return;
    case WatchControl::Tenths: jump_to(playback_.ticks() * std::min<std::uint64_t>(control.value, 9) / 10); return;
    case WatchControl::ToTick: jump_to(control.value); return;
    }
}

std::string Film::label() const
{
    // In the order of kWatchSpeeds, as speed_index_ indexes both.
    static const char* const speeds[] = {"1/4x", "1/2x", "1x", "2x", "4x", "8x"};
    std::string text = "tick " + std::to_string(tick()) + " of " + std::to_string(ticks()) + ", " +
                       film_time(tick()) + ", " + speeds[speed_index_];
    if (paused_)
        text += ", paused";
    return text;
}
