#!/usr/bin/env bash
# End-to-end checks of the real game: game.sh BITROT CASE
BITROT=$1
CASE=$2
source "$(dirname "$0")/lib.sh"

case_first_second() {
    start_xvfb
    start_game
    wait_started
    grep -Eq '^First: [0-9A-F]{8,}, Last: [0-9A-F]{8,}, Diff: 00017ED5$' "$WORK/out" ||
        fail "diagnostic line: $(cat "$WORK/out")"
    # The first frames: a flash of the red clock, white background, black
    # floor and tunnel lines, the goal's white burst down the tunnel.
    local i
    for i in $(seq 0 9); do
        shot "$WORK/s$i.png"
        sleep 0.03
    done
    local flash=-1 red
    for i in $(seq 0 9); do
        red=$(count_pixels "$WORK/s$i.png" "$RED")
        echo "shot $i: $red red pixels"
        if [ "$red" -gt 5000 ]; then flash=$i; break; fi
    done
    [ "$flash" -ge 0 ] || fail "no red clock in the first frames"
    sleep 0.5
    shot "$WORK/later.png"
    red=$(count_pixels "$WORK/later.png" "$RED")
    echo "0.5 s later: $red red pixels"
    [ "$red" -lt 3000 ] || fail "the clock did not fade"

    local light dark
    light=$(count_pixels "$WORK/later.png" "$LIGHT")
    dark=$(count_pixels "$WORK/later.png" "$DARK")
    echo "light $light dark $dark of 480000"
    [ "$light" -gt 200000 ] || fail "background not white"
    [ "$dark" -gt 5000 ] || fail "no black floor or tunnel"
    # Straight ahead the far tunnel is a dense black mesh; the goal's white
    # burst lights it up just above the horizon.
    local burst=0 light_here
    for i in 0 1 2; do
        shot "$WORK/g$i.png"
        light_here=$(count_pixels "$WORK/g$i.png" "$LIGHT" 40x18+380+280)
        [ "$light_here" -gt "$burst" ] && burst=$light_here
    done
    echo "goal burst: $burst light pixels above the horizon straight ahead"
    [ "$burst" -gt 20 ] || fail "no goal burst down the tunnel"
    quit_with_escape
}

# Dark and light pixels in the bottom rows: the floor just ahead.
floor_contrast() {
    local dark light
    dark=$(count_pixels "$1" "$DARK" 800x100+0+500)
    light=$(count_pixels "$1" "$LIGHT" 800x100+0+500)
    echo $((dark < light ? dark : light))
}

case_up_moves_view() {
    start_xvfb
    start_game
    wait_started
    sleep 1
    shot "$WORK/standing.png"
    local standing walked
    standing=$(floor_contrast "$WORK/standing.png")
    # At the mouth the floor is bare; 2000 units on it is a full checkerboard.
    focus_game
    hold Up 5.5
    shot "$WORK/walked.png"
    walked=$(floor_contrast "$WORK/walked.png")
    echo "floor contrast standing $standing, walked $walked (of 80000)"
    [ "$standing" -lt 8000 ] || fail "floor already under the player at the start"
    [ "$walked" -gt 16000 ] || fail "holding Up did not carry the player down the floor"
    quit_with_escape
}

case_escape_with_backlog() {
    start_xvfb
    # One rasteriser thread: frames take longer than ticks, a backlog grows.
    LP_NUM_THREADS=1 start_game
    wait_started
    sleep 2
    focus_game
    local start=$EPOCHREALTIME
    xdotool keydown Escape
    wait_exit 5
    xdotool keyup Escape
    local took
    took=$(echo "$EPOCHREALTIME - $start" | bc)
    echo "ended $took s after Escape, status $STATUS"
    [ "$STATUS" -eq 0 ] || fail "exit status $STATUS"
    [ "$(echo "$took < 1.0" | bc)" -eq 1 ] || fail "took $took s to end"
}

case_no_display() {
    local status=0
    env -u DISPLAY "$BITROT" >"$WORK/out" 2>"$WORK/err" || status=$?
    echo "status $status; output: $(cat "$WORK/out")"
    [ "$status" -eq 255 ] || fail "exit status $status"
    grep -q "Error setting OpenGL graphics mode:" "$WORK/out" || fail "no failure message"
    grep -q "Diff:" "$WORK/out" && fail "diagnostic line printed"
    return 0
}

case_no_glx() {
    start_xvfb -extension GLX
    start_game
    local box
    box=$(timeout 10 xdotool search --sync --onlyvisible --name '^xmessage$' | head -n1)
    [ -n "$box" ] || fail "no message box"
    pgrep -f "xmessage.*Error setting OpenGL graphics mode" >/dev/null || fail "the message box is not the failure message"
    sleep 0.3
    kill -0 "$GAME_PID" || fail "the game did not wait for the message box"
    # The box closes on the key press, so xdotool's key release finds no window.
    xdotool key --window "$box" Return 2>/dev/null || true
    wait_exit 5
    [ "$STATUS" -eq 255 ] || fail "exit status $STATUS"
}

case_signals() {
    start_xvfb
    local sig expected
    for sig in INT TERM; do
        start_game
        wait_started
        sleep 0.5
        kill -s "$sig" "$GAME_PID"
        wait_exit 5
        expected=$((128 + $(kill -l "$sig")))
        echo "SIG$sig: status $STATUS"
        [ "$STATUS" -eq "$expected" ] || fail "SIG$sig gave $STATUS, not $expected"
    done
}

"case_$CASE"
echo "PASS: $CASE"
