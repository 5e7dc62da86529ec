// A front end of the tests' own for the game's shared front-end code
// (platform/front_end.cpp): the window is offscreen Mesa, nothing is heard
// or asked of the player, and the tick clock beats when the caller says.
#pragma once

#include "platform/front_end.h"
#include "replay/offscreen_context.h"

// The window, once the game has opened it.
OffscreenContext& offscreen_window();
// One beat of the 60 Hz tick clock, once the services have started.
void offscreen_clock_beat();
