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

# A game on a world says so, records it (the seed its number, on the world
# generator), plays in sync, and its world after generation is the replay's
# --world N; another number is another world.
case_world() {
    start_xvfb
    local n
    for n in 0 4294967295 20803; do
        export BITROT_RECORD=$WORK/world-$n.demo
        start_game --world "$n"
        wait_started
        wait_recorded_ticks "$BITROT_RECORD" 31 60
        quit_with_escape
        grep -qx "bitrot: world $n" "$WORK/out" || fail "world $n: the game does not say so: $(head -c 300 "$WORK/out")"
        [ "$(recording_world "$BITROT_RECORD")" = "world $n" ] ||
            fail "world $n: the recording says $(recording_world "$BITROT_RECORD")"
        recording_world_dump "$BITROT_RECORD" "$WORK/game-$n.dump"
        replay_world_dump "$n" "$WORK/replay-$n.dump"
        cmp -s "$WORK/game-$n.dump" "$WORK/replay-$n.dump" || fail "world $n is not the replay's world $n"
        echo "world $n: recorded, in sync, the replay's world"
    done
    ! cmp -s "$WORK/game-0.dump" "$WORK/game-20803.dump" || fail "worlds 0 and 20803 are one world"
}

# --daily plays the day's world, counted in UTC: a minute before and after
# midnight UTC, in the zones furthest ahead of it and behind it, on a clock
# set by libfaketime.
case_daily() {
    local faked=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1
    [ -f "$faked" ] || fail "no $faked: install the Debian package 'faketime'"
    start_xvfb
    local midnight zone from_midnight expected offset
    midnight=$(date -u -d 2026-12-16 +%s)
    while read -r zone from_midnight expected; do
        offset=$((midnight + from_midnight - $(date +%s)))
        export BITROT_RECORD=$WORK/daily.demo
        rm -f "$BITROT_RECORD"
        FAKETIME=$(printf '%+d' "$offset") FAKETIME_DONT_FAKE_MONOTONIC=1 LD_PRELOAD=$faked TZ=$zone start_game --daily
        wait_started 30
        wait_recorded_ticks "$BITROT_RECORD" 2 60
        quit_with_escape
        echo "$zone, $from_midnight s from midnight UTC: $(recording_world "$BITROT_RECORD")"
        [ "$(recording_world "$BITROT_RECORD")" = "world $expected" ] ||
            fail "$zone $from_midnight s from midnight UTC: $(recording_world "$BITROT_RECORD"), not world $expected"
    done <<EOF_DAYS
Pacific/Kiritimati -60 20802
Pacific/Kiritimati 60 20803
Pacific/Pago_Pago -60 20802
Pacific/Pago_Pago 60 20803
EOF_DAYS
}

"case_$CASE"
echo "PASS: $CASE"
