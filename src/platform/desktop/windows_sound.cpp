// The game's two sounds through Windows' own play-from-memory call: it plays
// the RIFF WAVE image where it lies, returns at once, and a new start stops
// the sound playing. Without an audio device it fails quietly.
#include <windows.h>
#include <mmsystem.h>

#include "game/seam.h"
#include "platform/system.h"
#include "sound/embedded.h"

namespace {

void play_from_memory(const unsigned char* image)
{
    PlaySoundA(reinterpret_cast<LPCSTR>(image), nullptr, SND_MEMORY | SND_ASYNC);
}

}  // namespace

void snd_play_start() { play_from_memory(embedded::_0s_wav); }

void sound_play_goal() { play_from_memory(embedded::youwin_wav); }
