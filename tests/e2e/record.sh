#!/usr/bin/env bash
# Real play recorded by the game and played back by the replay:
#   record.sh BITROT BITROT_REPLAY CASE
BITROT=$1
REPLAY=$2
CASE=$3
source "$(dirname "$0")/lib.sh"

start_recording() {
    export BITROT_RECORD=$WORK/run.demo
    start_xvfb
    start_game
    wait_started
    local started=$EPOCHREALTIME
    random_play 4
    # About four seconds of play at 60 ticks a second.
    wait_recorded_ticks "$BITROT_RECORD" 151 60
    PLAYED_FOR=$(echo "$EPOCHREALTIME - $started" | bc)
}

# Plays the recording back; its verdict goes to PLAYED, its status to PLAY_STATUS.
play_back() {
    PLAY_STATUS=0
    PLAYED=$("$REPLAY" --verify "$WORK/run.demo" 2>&1) || PLAY_STATUS=$?
    echo "recording of $(stat -c %s "$WORK/run.demo") bytes: $PLAYED"
}

ticks_played() { sed -n 's/^in sync\( through tick\|:\) \([0-9]*\).*/\2/p' <<<"$PLAYED"; }

case_escape() {
    start_recording
    quit_with_escape
    play_back
    echo "$(ticks_played) ticks in $PLAYED_FOR s: $(echo "scale=1; $(ticks_played) / $PLAYED_FOR" | bc) ticks a second"
    [ "$PLAY_STATUS" -eq 0 ] || fail "playback status $PLAY_STATUS"
    grep -q '^in sync: [0-9]* ticks$' <<<"$PLAYED" || fail "not in sync"
    [ "$(ticks_played)" -gt 150 ] || fail "too few ticks recorded"
}

case_sigterm() {
    start_recording
    kill -TERM "$GAME_PID"
    wait_exit 30
    [ "$STATUS" -eq 143 ] || fail "exit status $STATUS after SIGTERM"
    play_back
    [ "$PLAY_STATUS" -eq 0 ] || fail "playback status $PLAY_STATUS"
    grep -q '^in sync: [0-9]* ticks$' <<<"$PLAYED" || fail "not in sync"
}

# A killed game writes no footer; the ticks it finished still play.
case_sigkill() {
    start_recording
    kill -KILL "$GAME_PID"
    wait_exit 30
    play_back
    [ "$PLAY_STATUS" -eq 0 ] || fail "playback status $PLAY_STATUS"
    grep -q '^in sync through tick [0-9]*; the recording has no footer' <<<"$PLAYED" || fail "$PLAYED"
    [ "$(ticks_played)" -gt 150 ] || fail "too few ticks recorded"
}

# A file that cannot be made is reported before the window opens, and the
# game plays on without recording.
case_cannot_create() {
    export BITROT_RECORD=$WORK/no-such-folder/run.demo
    start_xvfb
    start_game
    wait_started
    grep -qx "bitrot: cannot record to '$BITROT_RECORD': No such file or directory; playing without recording" \
        "$WORK/err" || fail "no message on standard error: $(cat "$WORK/err")"
    # Playing on: the clock flashes and fades.
    shoot_until_red_clock 60 "$WORK/flash.png"
    shoot_until_clock_faded 60 "$WORK/faded.png"
    quit_with_escape
    [ ! -e "$BITROT_RECORD" ] || fail "a recording appeared"
}

"case_$CASE"
echo "PASS: $CASE"
