// What start-up and the loop need from the machine: the window, the
// services, the ways a run is asked to end, and the start sound. The
// platform fills these in for the game, the tests' fake platform for theirs.
#pragma once

#include <cstdint>

// Brings up the library and the OpenGL window. On failure shows the error
// message and returns a negative value.
int sys_open_window();
// Keyboard, timer and mouse services, then `tick` at 60 Hz on the timer's thread.
void sys_start_services(void (*tick)());
// Leaves the OpenGL mode.
void sys_close_window();
// SIGINT or SIGTERM received while running, else 0.
int sys_stop_signal();
// The window's close button was pressed: the game ends as on Escape.
bool sys_close_requested();
// Between ticks, every turn of the loop: carries out what the player asked
// of the window (fullscreen, a new size). Nothing a tick reads changes.
void sys_tend_window();
// The calendar time in seconds (time()), which seeds the world.
std::int64_t sys_time();
// Starts the start sound; returns at once, the sound plays in the background.
void snd_play_start();
// A recording of the run, when one is being made: the seed world generation
// is about to get, and the end of each tick's update.
void rec_start(unsigned seed);
void rec_tick_done();
