#pragma once

#include "sound/player.h"

// Allegro 4's digital sound (ALSA on Linux), playing the samples in place.
SoundOutput& allegro_sound_output();
