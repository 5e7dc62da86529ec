// The game's two sounds through Web Audio: the page decodes the embedded
// RIFF WAVE images, and a new start stops the sound playing. Browsers start
// audio only after the player's first key, click or tap; a sound started
// before that plays then. The page hands one game's sounds to the next. The
// page's console says which image was decoded and started, and the page
// keeps each image's bytes, for the tests. A sound the browser cannot
// decode is reported once and the game plays on silent.
#include <emscripten.h>

#include "game/seam.h"
#include "platform/system.h"
#include "sound/embedded.h"

namespace {

EM_JS(void, web_audio_play, (const char* name_pointer, const unsigned char* image, int size), {
    const name = UTF8ToString(name_pointer);
    const audio = Module['audio'] || (Module['audio'] = {images : {}, buffers : {}, playing : null, pending : null});
    if (!audio.context) {
        audio.context = new AudioContext();
        // Unlocked by the first gesture: then the sound that was asked for plays.
        const unlock = function() {
            audio.context.resume().then(function() {
                if (audio.pending)
                    audio.start(audio.pending);
                audio.pending = null;
            });
        };
        window.addEventListener('keydown', unlock, {once : true, capture : true});
        window.addEventListener('mousedown', unlock, {once : true, capture : true});
        window.addEventListener('touchend', unlock, {once : true, capture : true});
        audio.start = function(which) {
            const buffer = audio.buffers[which];
            if (!buffer) {
                audio.pending = which;
                return;
            }
            if (audio.playing)
                audio.playing.stop();
            const source = audio.context.createBufferSource();
            source.buffer = buffer;
            source.connect(audio.context.destination);
            source.start();
            audio.playing = source;
            console.log('audio: started ' + which);
        };
    }
    if (!audio.images[name]) {
        // decodeAudioData takes its buffer away: give it a copy.
        audio.images[name] = HEAPU8.slice(image, image + size);
        audio.context.decodeAudioData(audio.images[name].slice().buffer).then(function(buffer) {
            audio.buffers[name] = buffer;
            console.log('audio: decoded ' + name + ', ' + size + ' bytes');
            if (audio.pending === name && audio.context.state === 'running') {
                audio.pending = null;
                audio.start(name);
            }
        }).catch(function(error) {
            // A sound that cannot be decoded stays silent; the player hears
            // of it once, whichever sounds fail.
            if (audio.failed)
                return;
            audio.failed = true;
            Module['printErr']('bitrot: the ' + name + ' sound cannot be played (' + error +
                               '); the game plays on without sound');
        });
    }
    if (audio.context.state === 'running' && audio.buffers[name])
        audio.start(name);
    else
        audio.pending = name;
});

}  // namespace

void snd_play_start() { web_audio_play("start", embedded::_0s_wav, static_cast<int>(embedded::_0s_wav_size)); }

void sound_play_goal() { web_audio_play("goal", embedded::youwin_wav, static_cast<int>(embedded::youwin_wav_size)); }
