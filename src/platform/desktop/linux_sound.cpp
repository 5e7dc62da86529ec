// The game's two sounds on Allegro 4's digital sound (ALSA on Linux).
#include <allegro.h>

#include <fcntl.h>
#include <unistd.h>

#include "game/seam.h"
#include "platform/system.h"
#include "sound/embedded.h"
#include "sound/player.h"

namespace {

class AllegroOutput final : public SoundOutput {
public:
    bool open() override
    {
        // Without a sound card ALSA complains on stderr; the game stays quiet.
        const int saved_stderr = dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDERR_FILENO);
            close(null);
        }
        const bool ok = install_sound(DIGI_AUTODETECT, MIDI_NONE, nullptr) == 0 && digi_card != DIGI_NONE;
        if (saved_stderr >= 0) {
            dup2(saved_stderr, STDERR_FILENO);
            close(saved_stderr);
        }
        return ok;
    }

    void start(const WaveSamples& samples) override
    {
        // Allegro's sample describes the image's own bytes: nothing is copied.
        sample_ = SAMPLE{};
        sample_.bits = 8;
        sample_.stereo = samples.channels == 2;
        sample_.freq = samples.rate;
        sample_.priority = 255;
        sample_.len = static_cast<unsigned long>(samples.frames);
        sample_.loop_start = 0;
        sample_.loop_end = sample_.len;
        sample_.data = const_cast<unsigned char*>(samples.data);
        playing_ = true;
        play_sample(&sample_, 255, 128, 1000, 0);
    }

    void stop() override
    {
        if (playing_)
            stop_sample(&sample_);
        playing_ = false;
    }

private:
    SAMPLE sample_{};
    bool playing_ = false;
};

MemoryPlayer& player()
{
    static AllegroOutput output;
    static MemoryPlayer memory_player(output);
    return memory_player;
}

}  // namespace

void snd_play_start() { player().play(embedded::_0s_wav, embedded::_0s_wav_size); }

void sound_play_goal() { player().play(embedded::youwin_wav, embedded::youwin_wav_size); }
