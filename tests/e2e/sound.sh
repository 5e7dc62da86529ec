#!/usr/bin/env bash
# The game's sound through ALSA: sound.sh BITROT CASE AUDIO_MATCH ASSETS_DIR
BITROT=$1
CASE=$2
AUDIO_MATCH=$3
ASSETS=$4
source "$(dirname "$0")/lib.sh"

# Points ALSA's default device at the given definition.
use_alsa_default() {
    printf 'pcm.!default %s\n' "$1" >"$WORK/asound.conf"
    export ALSA_CONFIG_PATH="/usr/share/alsa/alsa.conf:$WORK/asound.conf"
}

case_start_sound_is_heard() {
    # Everything played goes to a file: 16-bit unsigned stereo, 44.1 kHz.
    use_alsa_default "{ type file; slave.pcm \"null\"; file \"$WORK/out.raw\"; format \"raw\" }"
    start_xvfb
    start_game
    wait_started
    # Six seconds of sound: 44,100 frames a second of 4 bytes.
    local deadline=$(($(monotonic_seconds) + 60))
    until [ "$(stat -c %s "$WORK/out.raw" 2>/dev/null || echo 0)" -ge $((6 * 44100 * 4)) ]; do
        [ "$(monotonic_seconds)" -le $deadline ] || fail "under 6 s of sound played in a minute"
        sleep 0.1
    done
    quit_with_escape
    echo "captured $(stat -c %s "$WORK/out.raw") bytes"
    "$AUDIO_MATCH" "$WORK/out.raw" "$ASSETS/0s.wav" 0.9 || fail "the start sound is not in the capture"
}

case_no_sound_device() {
    use_alsa_default "{ type hw; card 9; device 0 }"
    start_xvfb
    start_game
    wait_started
    wait_ticks 90
    kill -0 "$GAME_PID" || fail "the game did not keep running"
    quit_with_escape
    if grep -qi alsa "$WORK/err"; then fail "messages on standard error: $(cat "$WORK/err")"; fi
    return 0
}

"case_$CASE"
echo "PASS: $CASE"
