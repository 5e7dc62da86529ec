// The seam between the game and the machine. The core only declares these;
// each front end (the Allegro game, the replay, the tests) links its own.
#pragma once

enum class GameKey { Left, Right, Up, Down, Space, Escape };

// --- sys: window, input, timer, signals ---
// Brings up the library and the 800x600 OpenGL window. On failure shows the
// error message and returns a negative value.
int sys_open_window();
// Keyboard, timer and mouse services, then `tick` at 60 Hz on the timer's thread.
void sys_start_services(void (*tick)());
// Leaves the OpenGL mode.
void sys_close_window();
bool sys_key_held(GameKey key);
// SIGINT or SIGTERM received while running, else 0.
int sys_stop_signal();
// The window's close button was pressed: the game ends as on Escape.
bool sys_close_requested();
// Processor-time reading that reseeds the generator every frame (clock()).
long sys_clock();

// --- vid: drawing ---
// The OpenGL state that stays fixed for the whole run.
void vid_init_state();
// One frame of the world as it stands.
void draw();
// Shows the finished frame.
void vid_swap_buffers();

// --- snd: sounds; each returns at once and plays in the background ---
void snd_play_start();
void snd_play_goal();
