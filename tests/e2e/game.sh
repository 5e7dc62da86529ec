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
    # floor and tunnel lines, the goal's white burst down the tunnel. The
    # clock flashes once a second for a sixth of a second: shoot until a
    # shot catches it, then once more half a second later.
    local i red
    red=$(shoot_until_red_clock 30 "$WORK/flash.png")
    # About half a second on it has faded, leaving the powerups' red bursts;
    # frames may run a little behind or ahead of the wall clock, so a few
    # shots around then get a say.
    local flash_red=$red faded=0
    sleep 0.3
    for i in 0 1 2 3; do
        shot "$WORK/later.png"
        red=$(count_pixels "$WORK/later.png" "$RED")
        echo "later shot $i: $red red pixels"
        if [ "$red" -lt $((flash_red / 3)) ]; then faded=1; break; fi
    done
    [ "$faded" -eq 1 ] || fail "the clock did not fade"

    check_scene_colours "$WORK/later.png"
    if [ "$INVERTED" -eq 1 ]; then
        # The goal's white burst is lost on the white tunnel.
        echo "the goal burst is not looked for"
    else
        # Straight ahead the far tunnel is a dense black mesh; the goal's
        # white burst lights it up just above the horizon, where the red
        # bursts of powerups in line with it may tint it pink. Beside it and
        # above it the mesh stays dark. The burst's sparks are drawn anew each
        # frame and may miss the spot in many frames in a row: 16 shots.
        local burst=0 beside=0
        for i in $(seq 0 15); do
            shot "$WORK/g$i.png"
            burst=$((burst + $(count_pixels "$WORK/g$i.png" "$WHITE_OR_PINK" 40x18+380+280)))
            beside=$((beside + $(count_pixels "$WORK/g$i.png" "$WHITE_OR_PINK" 40x18+380+250)))
            beside=$((beside + $(count_pixels "$WORK/g$i.png" "$WHITE_OR_PINK" 40x18+340+280)))
        done
        echo "goal burst: $burst light pixels straight ahead over 16 shots, $beside beside it"
        [ "$burst" -ge 30 ] || fail "no goal burst down the tunnel"
        [ "$beside" -le $((burst / 5)) ] || fail "the light straight ahead is not the goal's burst"
    fi
    quit_with_escape
}

case_up_moves_view() {
    start_xvfb
    start_game
    wait_started
    sleep 1
    check_up_moves_view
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
    local pid shown=
    for pid in $(descendants "$GAME_PID"); do
        tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q "^xmessage .*Error setting OpenGL graphics mode" && shown=$pid
    done
    [ -n "$shown" ] || fail "the game's message box is not the failure message"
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

# Under a window manager, as on a desktop: asking it to close the window ends
# the game as Escape does.
case_close_button() {
    start_xvfb
    start_window_manager
    start_game
    wait_started
    game_window >/dev/null
    sleep 0.5
    wmctrl -c bitrot || fail "the window manager found no bitrot window"
    wait_exit 5
    echo "exit status $STATUS after the close request"
    [ "$STATUS" -eq 0 ] || fail "exit status $STATUS after the close request"
}

# The scene on another of Mesa's drivers: white background, black tunnel
# lines and the red clock's first flash. A driver that cannot start here is
# reported and skipped, never passed.
scene_on_driver() {
    local driver=$1
    shift
    start_xvfb
    export "$@"
    local renderer
    renderer=$(glxinfo -B 2>/dev/null | sed -n 's/^OpenGL renderer string: //p')
    echo "renderer: ${renderer:-none}"
    if [[ "$renderer" != "$driver"* ]]; then
        echo "SKIP: $driver does not start on this machine"
        exit 77
    fi
    start_game
    wait_started
    shoot_until_red_clock 40 "$WORK/flash.png" >/dev/null
    # The picture starts black and fades to the background over some frames,
    # which on a slow driver take a while.
    sleep 2.5
    shot "$WORK/scene.png"
    check_scene_colours "$WORK/scene.png"
    quit_with_escape
}

case_scene_softpipe() { scene_on_driver softpipe GALLIUM_DRIVER=softpipe; }

case_scene_zink() { scene_on_driver zink LIBGL_ALWAYS_SOFTWARE=1 MESA_LOADER_DRIVER_OVERRIDE=zink; }

"case_$CASE"
echo "PASS: $CASE"
