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
    sleep 3
    quit_with_escape
    [ -s "$WORK/out.raw" ] || fail "nothing was played"
    echo "captured $(stat -c %s "$WORK/out.raw") bytes"
    "$AUDIO_MATCH" "$WORK/out.raw" "$ASSETS/0s.wav" 0.9 || fail "the start sound is not in the capture"
}

case_no_sound_device() {
    use_alsa_default "{ type hw; card 9; device 0 }"
    start_xvfb
    start_game
    wait_started
    sleep 1.5
    kill -0 "$GAME_PID" || fail "the game did not keep running"
    quit_with_escape
    if grep -qi alsa "$WORK/err"; then fail "messages on standard error: $(cat "$WORK/err")"; fi
    return 0
}

"case_$CASE"
echo "PASS: $CASE"
