#!/usr/bin/env bash
# End-to-end checks of the real game: game.sh BITROT REPLAY CASE
BITROT=$1
REPLAY=$2
CASE=$3
source "$(dirname "$0")/lib.sh"

# Straight ahead the far tunnel is a dense black mesh; the goal's white
# burst lights it up just above the horizon, where the red bursts of
# powerups in line with it may tint it pink. Beside it and above it the mesh
# stays dark. True when the picture $1 shows it.
goal_burst_in() {
    local burst beside
    burst=$(count_pixels "$1" "$WHITE_OR_PINK" 40x18+380+280)
    beside=$(($(count_pixels "$1" "$WHITE_OR_PINK" 40x18+380+250) + $(count_pixels "$1" "$WHITE_OR_PINK" 40x18+340+280)))
    [ "$burst" -ge 30 ] && [ "$beside" -le $((burst / 5)) ]
}

case_first_second() {
    start_xvfb
    start_game --record "$WORK/run.demo"
    wait_started
    grep -Eq '^First: [0-9A-F]{8,}, Last: [0-9A-F]{8,}, Diff: 00017ED5$' "$WORK/out" ||
        fail "diagnostic line: $(cat "$WORK/out")"
    # The first frames: a flash of the red clock, white background, black
    # floor and tunnel lines, the goal's white burst down the tunnel. The
    # clock flashes once a second for a sixth of a second and its trail
    # fades over a few frames more: shoot until a shot catches it, then
    # until one shows it gone.
    shoot_until_red_clock 60 "$WORK/flash.png"
    shoot_until_clock_faded 60 "$WORK/later.png"
    check_scene_colours "$WORK/later.png"
    if [ "$INVERTED" -eq 1 ]; then
        # The goal's white burst is lost on the white tunnel.
        echo "the goal burst is not looked for"
        quit_with_escape
        return
    fi
    # The burst's sparks are drawn anew each frame and miss the spot in
    # many frames in a row; in some worlds a powerup's red burst lies over
    # it most of the time.
    local i seen=0
    for i in $(seq 0 59); do
        shot "$WORK/g.png"
        if goal_burst_in "$WORK/g.png"; then seen=1; break; fi
    done
    quit_with_escape
    if [ "$seen" -eq 1 ]; then
        echo "goal burst seen in shot $i"
        return
    fi
    # Not seen: what the replay draws in the same run says whether it should
    # have been.
    local ticks frames=0 shown=0 frame
    ticks=$((($(stat -c %s "$WORK/run.demo") - 44 - 21) / 22))
    mkdir "$WORK/replay"
    "$REPLAY" --play "$WORK/run.demo" --png-dir "$WORK/replay" --png-at "$(seq -s, 1 5 "$ticks")" >/dev/null
    for frame in "$WORK"/replay/*.png; do
        frames=$((frames + 1))
        goal_burst_in "$frame" && shown=$((shown + 1))
    done
    echo "no goal burst in 60 shots; the replay of the run's $ticks ticks shows it in $shown of $frames frames"
    [ $((shown * 5)) -lt "$frames" ] || fail "no goal burst down the tunnel"
}

case_up_moves_view() {
    start_xvfb
    start_game
    wait_started
    wait_ticks 60
    check_up_moves_view
    quit_with_escape
}

# Escape seen within a tick or two of a backlog, not after it is worked off:
# the ticks played after the key went down, against the ticks pending then
# (due by the wall clock, less those played).
case_escape_with_backlog() {
    start_xvfb
    # One rasteriser thread: frames take longer than ticks, a backlog grows.
    LP_NUM_THREADS=1 start_game
    wait_started
    local started=$EPOCHREALTIME played due deadline=$(($(monotonic_seconds) + 60))
    while :; do
        played=$(recorded_ticks "$BITROT_RECORD")
        due=$(echo "($EPOCHREALTIME - $started) * 60 / 1" | bc)
        [ $((due - played)) -ge 60 ] && break
        [ "$(monotonic_seconds)" -le $deadline ] || fail "no backlog built up: $played ticks played of $due due"
        sleep 0.1
    done
    focus_game
    played=$(recorded_ticks "$BITROT_RECORD")
    due=$(echo "($EPOCHREALTIME - $started) * 60 / 1" | bc)
    xdotool keydown Escape
    wait_exit 60
    xdotool keyup Escape
    local after=$(($(recorded_ticks "$BITROT_RECORD") - played))
    echo "Escape with about $((due - played)) ticks pending: $after ticks played after it, status $STATUS"
    [ "$STATUS" -eq 0 ] || fail "exit status $STATUS"
    [ "$after" -le 5 ] || fail "the backlog was worked off before Escape was seen"
}

# A tap of Escape shorter than a frame ends the game: frames are slow on
# Mesa's softpipe, and the tap falls between two looks at the key.
case_escape_tap() {
    start_xvfb
    GALLIUM_DRIVER=softpipe start_game
    wait_started
    wait_ticks 30
    focus_game
    # Down and up at once, from one command: far shorter than any frame.
    xdotool keydown Escape keyup Escape
    wait_exit 60
    echo "a tap of Escape: status $STATUS after $(recorded_ticks "$BITROT_RECORD") ticks"
    [ "$STATUS" -eq 0 ] || fail "exit status $STATUS"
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
    wait_exit 30
    [ "$STATUS" -eq 255 ] || fail "exit status $STATUS"
}

case_signals() {
    start_xvfb
    local sig expected
    for sig in INT TERM; do
        start_game
        wait_started
        wait_ticks 20
        kill -s "$sig" "$GAME_PID"
        wait_exit 30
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
    wait_ticks 20
    wmctrl -c bitrot || fail "the window manager found no bitrot window"
    wait_exit 30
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
    shoot_until_red_clock 40 "$WORK/flash.png"
    # The picture starts black and fades to the background over some frames,
    # which on a slow driver take a while.
    wait_ticks 90 120
    shot "$WORK/scene.png"
    check_scene_colours "$WORK/scene.png"
    quit_with_escape
}

case_scene_softpipe() { scene_on_driver softpipe GALLIUM_DRIVER=softpipe; }

case_scene_zink() { scene_on_driver zink LIBGL_ALWAYS_SOFTWARE=1 MESA_LOADER_DRIVER_OVERRIDE=zink; }

"case_$CASE"
echo "PASS: $CASE"
