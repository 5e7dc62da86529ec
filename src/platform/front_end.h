// What the game's front ends share, in a window on Allegro and in a web
// page: the command line, recording and watching a recording through the
// seams, and the messages for the player. Each front end supplies what the
// system reads (front_end_key_down) and runs the game its own way.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/seam.h"
#include "platform/command_line.h"
#include "platform/watching.h"

// Reads the command line and prepares what it asks for: a recording to
// watch, a file to record into. An exit status when the game is not to start
// (--help, --version, a wrong option, a file that cannot be played or made).
std::optional<int> prepare_run(const std::vector<std::string>& arguments);

using TickCallback = void (*)();

// The tick callback for the tick clock: `tick` itself, or while watching one
// that stops giving ticks after the recording's last.
TickCallback tick_callback(TickCallback tick);

// Whether a recording is being watched.
bool watching();

// What the command line asked for, once prepare_run has read it.
const GameOptions& game_options();

// After start-up, before the first tick: a recording with no tick to play
// has its verdict at once, as the replay gives it.
void game_started();

// While watching: a control pressed (watching.h), from any thread.
void watch_control(WatchControl control);
// Between the main loop's turns, from sys_tend_window: carries out the
// controls pressed and turns the tick clock's beats into ticks.
void tend_watching();
// The film being watched, for its labels; none when not watching.
const Film* film_watched();
// The film watched, if any, plays no further than tick `tick`.
void stop_watching_at(std::uint64_t tick);

// After the game has run: closes the recording being made and gives the
// exit status, a watched recording's verdict's when it was played to the end.
int finish_run(int game_status);

// Shows what the player has been told since the last call where it would
// otherwise go unseen; only while no game window is open.
void show_kept();

// The system's own reading of a key; the front end passes it on, or the
// recording's while watching (Escape is always the player's).
bool front_end_key_down(GameKey key);
