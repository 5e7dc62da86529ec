// The game's two sounds on Allegro's sound output.
#include "core/platform.h"
#include "sound/allegro_output.h"
#include "sound/embedded.h"

namespace {

MemoryPlayer& player()
{
    static MemoryPlayer memory_player(allegro_sound_output());
    return memory_player;
}

}  // namespace

void snd_play_start() { player().play(embedded::_0s_wav, embedded::_0s_wav_size); }

void snd_play_goal() { player().play(embedded::youwin_wav, embedded::youwin_wav_size); }
