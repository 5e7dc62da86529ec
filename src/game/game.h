// Start-up, the tick clock and the main loop: the one layer that knows the
// core, the renderer and the machine.
#pragma once

#include <atomic>

// Ticks elapsed and not yet worked off; raised by `timer` on the timer's thread.
extern std::atomic<int> tim;

// The 60 Hz tick callback.
void timer();

// Seeds the generator, builds the world, sets the fixed OpenGL state and
// places the player: start-up from the seed on, short of the sweep's start.
void build_world(unsigned seed);
// The same without the OpenGL state: for a run played without a picture.
void generate_world(unsigned seed);

// One tick: the frame, then the update.
void run_tick();
// The same with the frame drawn but not presented.
void run_tick_unshown();
// The same state as run_tick() leaves, nothing drawn (skip_frame).
void skip_tick();

// One turn of the main loop: works off one pending tick, if any, a frame then
// an update; lets the front end tend its window; then tells whether Escape
// is held, the window was closed or a stop signal arrived. A front end that
// cannot loop (a web page) calls it from its own frames.
bool main_loop_step();

// Turns the main loop until it is told to end. The request to end is looked
// at after every tick as well, so a backlog cannot keep the game from
// quitting.
void main_loop();

// Start-up: the window, the services, the world from the calendar time's
// seed, the start-up line, the sweep and the start sound. False when the
// window cannot be opened.
bool start_game();
// Shut-down after the loop: closes the window; the process's exit status.
int end_game();

// Start-up, the main loop and shut-down. Returns the process's exit status:
// 0 after Escape or the close button, -1 when the window cannot be opened,
// 128 + signal when stopped by SIGINT or SIGTERM.
int run_game();
