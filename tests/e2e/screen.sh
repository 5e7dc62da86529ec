#!/usr/bin/env bash
# The game on a 1920 x 1080 screen with a window manager: fullscreen, the
# picture scaled into its box, F11 and Alt+Enter, a window resized.
#   screen.sh BITROT BITROT_REPLAY CASE
BITROT=$1
REPLAY=$2
CASE=$3
source "$(dirname "$0")/lib.sh"

SCREEN=1920x1080
# The picture's box on that screen: the largest 4:3 box, centred.
BOX=1440x1080+240+0

start_screen() {
    start_xvfb -screen 0 ${SCREEN}x24
    start_window_manager
}

# The window's picture against the replay's frame of the same tick scaled
# the same way: the rasteriser's bilinear filter against ImageMagick's
# triangle filter, the same weights in floating point. The scaling's own
# rounding keeps them some 56 dB apart; the bound is the one for the
# unscaled picture (compare_pictures), since averaging neighbours spreads
# a difference of the two frames but does not add to it.
compare_scaled() {
    /usr/bin/convert "$1" -crop "$BOX" +repage "$WORK/box.png"
    /usr/bin/convert "$2" -filter Triangle -resize 1440x1080\! "$WORK/scaled.png"
    compare_pictures "$WORK/box.png" "$WORK/scaled.png"
}

# A scripted run watched --fullscreen to its end: the window covers the
# screen, the last frame fills the centred box between black bars; F11
# gives the 800 x 600 window back with the frame as drawn, F11 again the
# screen; Escape then ends it with the verdict's status.
case_watch_fullscreen() {
    printf '1 240 UP\n40 90 LEFT\n100 130 SPACE\n' >"$WORK/keys.txt"
    "$REPLAY" --seed 5 --ticks 240 --keys "$WORK/keys.txt" --record "$WORK/run.demo" \
        --png-dir "$WORK" --png-at 240 >/dev/null
    start_screen
    start_game --fullscreen --play "$WORK/run.demo"
    wait_started 30
    wait_verdict
    [ "$VERDICT" = "in sync: 240 ticks" ] || fail "verdict: $VERDICT"
    wait_geometry "$SCREEN+0+0"
    shoot_still "$WORK/full.png"
    check_bars "$WORK/full.png" "$BOX"
    compare_scaled "$WORK/full.png" "$WORK/frame-00240.png"

    press F11
    wait_geometry 800x600
    shoot_still "$WORK/window.png"
    compare_pictures "$WORK/window.png" "$WORK/frame-00240.png"
    press F11
    wait_geometry "$SCREEN+0+0"
    shoot_still "$WORK/full-again.png"
    compare_scaled "$WORK/full-again.png" "$WORK/frame-00240.png"
    quit_with_escape
}

# Every window on the display, the window manager's frames included.
window_count() {
    xwininfo -root -tree | grep -c '^ *0x'
}

# Real play started --fullscreen and switched twice (F11, then Alt+Enter),
# the window then resized: the tick clock runs on through the switches, the
# recording plays in sync, and Escape ends it with status 0.
case_switches() {
    start_screen
    local launched=$EPOCHREALTIME
    start_game --fullscreen
    wait_started 30
    wait_geometry "$SCREEN+0+0"
    random_play 2
    local before windows
    before=$(recorded_ticks "$BITROT_RECORD")
    windows=$(window_count)
    press F11
    wait_geometry 800x600
    random_play 2
    press alt+Return
    wait_geometry "$SCREEN+0+0"
    random_play 2
    press F11
    wait_geometry 800x600
    echo "$windows windows on the display before the switches, $(window_count) after"
    # A switch moves the one window: none is made or left behind.
    [ "$(window_count)" -eq "$windows" ] || fail "$windows windows before the switches, $(window_count) after"
    wmctrl -i -r "$(game_window)" -e 0,-1,-1,1000,500
    wait_geometry 1000x500
    wait_ticks $((before + 120))
    quit_with_escape
    # Seen ended: the game plays on until it has looked at Escape, which on
    # a loaded machine may be a second or more after the key went down.
    local ended=$EPOCHREALTIME ticks seconds
    ticks=$(recorded_ticks "$BITROT_RECORD")
    seconds=$(echo "$ended - $launched" | bc)
    echo "$ticks ticks in the $seconds s from the launch to the end"
    # A switch gives no tick of its own: no more ticks than the clock gave.
    # (Fewer is no fault: a machine too slow for the full screen works off a
    # backlog, and Escape ends the game with ticks still pending.)
    [ "$(echo "$ticks <= $seconds * 60.001 + 1" | bc)" -eq 1 ] || fail "more ticks than the time allows"
    local verdict status=0
    verdict=$("$REPLAY" --verify "$BITROT_RECORD" 2>&1) || status=$?
    echo "$verdict" | tail -n1
    [ "$status" -eq 0 ] || fail "the recording across the switches does not play in sync"
}

# How many times the window went into or out of fullscreen in the
# window manager's record ($1, xprop -spy's lines of _NET_WM_STATE).
fullscreen_changes() {
    awk '{ now = /_NET_WM_STATE_FULLSCREEN/ } NR > 1 && now != was { n++ } { was = now } END { print n + 0 }' "$1"
}

# With the X server repeating held keys, as a desktop's does: F11 held for
# 3 s switches the screen once, however often X repeats it; pressed again,
# it switches back.
case_held_key() {
    start_xvfb -screen 0 ${SCREEN}x24 r
    start_window_manager
    start_game
    wait_started 30
    xprop -spy -id "$(game_window)" _NET_WM_STATE >"$WORK/states" &
    local before
    before=$(recorded_ticks "$BITROT_RECORD")
    focus_game
    hold F11 3
    wait_geometry "$SCREEN+0+0"
    # Every repeat has reached the game once it has played on a second after.
    wait_ticks $(($(recorded_ticks "$BITROT_RECORD") + 60))
    echo "F11 held for 3 s from tick $before: $(fullscreen_changes "$WORK/states") switches"
    [ "$(fullscreen_changes "$WORK/states")" -eq 1 ] || fail "F11 held switched $(fullscreen_changes "$WORK/states") times"
    press F11
    wait_geometry 800x600
    wait_ticks $(($(recorded_ticks "$BITROT_RECORD") + 60))
    [ "$(fullscreen_changes "$WORK/states")" -eq 2 ] || fail "a second press: $(fullscreen_changes "$WORK/states") switches in all"
    quit_with_escape
}

# Resized to 1000 x 500, the window shows the picture in a 667 x 500 box
# with bars left and right.
case_resized() {
    printf '1 120 UP\n' >"$WORK/keys.txt"
    "$REPLAY" --seed 3 --ticks 120 --keys "$WORK/keys.txt" --record "$WORK/run.demo" >/dev/null
    start_screen
    start_game --play "$WORK/run.demo"
    wait_started 30
    wait_verdict
    wmctrl -i -r "$(game_window)" -e 0,-1,-1,1000,500
    wait_geometry 1000x500
    shoot_still "$WORK/resized.png"
    check_bars "$WORK/resized.png" 667x500+166+0
    quit_with_escape
}

# A driver without framebuffer objects (Mesa told to hide them) cannot have
# the picture scaled: --fullscreen and F11 are refused, each with a line
# saying why, and the window keeps the picture's size, the scene filling it.
case_without_framebuffer_objects() {
    export MESA_GL_VERSION_OVERRIDE=2.1 MESA_EXTENSION_OVERRIDE=-GL_ARB_framebuffer_object
    start_screen
    start_game --fullscreen
    wait_started 30
    local refusal='^bitrot: this OpenGL has no framebuffer objects, so the picture cannot be scaled'
    wait_refusals() {
        local deadline=$(($(monotonic_seconds) + 60))
        until [ "$(grep -Ec "$refusal" "$WORK/err")" -ge "$1" ]; do
            [ "$(monotonic_seconds)" -le $deadline ] || fail "not refused $1 times: $(cat "$WORK/err")"
            sleep 0.1
        done
    }
    wait_refusals 1
    wait_ticks 30
    [ "$(window_geometry | cut -d+ -f1)" = 800x600 ] || fail "the window is $(window_geometry)"
    press F11
    wait_refusals 2
    wait_ticks 60
    [ "$(window_geometry | cut -d+ -f1)" = 800x600 ] || fail "after F11 the window is $(window_geometry)"
    shot "$WORK/scene.png"
    check_scene_colours "$WORK/scene.png"
    quit_with_escape
}

"case_$CASE"
