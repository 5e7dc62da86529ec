// What the game's front end does differently on each system. The build
// picks one file that fills it in: desktop/linux_system.cpp,
// desktop/windows_system.cpp or web/page_system.cpp. Each also defines the
// game's sys_stop_signal().
#pragma once

#include <string>

// First thing in main, before the library starts.
void system_prepare_process();

// Turns the system's requests to stop the program (SIGINT and SIGTERM; the
// console's Ctrl-C, Ctrl-Break and close) into sys_stop_signal(), so the
// main loop ends and leaves the graphics mode. Safe to call again after the
// library's services may have put their own handlers in place.
void system_catch_stop_requests();

// Shows `text`, which the game has just written on standard error (`error`)
// or standard output, again where the player sees it if the stream went
// nowhere: a game started from Windows' Explorer has neither a console nor
// redirected output. Called only while no game window is open.
void system_show_unseen(const std::string& text, bool error);

// The goal sound, from the front end's sound file (desktop/linux_sound.cpp,
// desktop/windows_sound.cpp, web/page_sound.cpp): the game's snd_play_goal
// passes the player's goal on to it, not a ghost's.
void sound_play_goal();
