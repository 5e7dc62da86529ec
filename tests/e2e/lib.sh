# Helpers for driving the real game under Xvfb, as a player would: real key
# events through xdotool, screenshots through ImageMagick.
set -euo pipefail

WORK=$(mktemp -d "${TMPDIR:-/tmp}/bitrot-e2e.XXXXXX")
XVFB_PID=
X_KEEPER_PID=
WM_PID=
GAME_PID=

# Process ids of every process below $1: the message box the game starts,
# and whatever runs it. Only our own processes are ever looked at or ended.
descendants() {
    local child
    for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
        echo "$child"
        descendants "$child"
    done
}

# Whole seconds since boot, for deadlines and spans: bash's SECONDS follows
# the wall clock, which a fresh machine may set forward by half a minute
# while a case runs (a soak of 60 s once ended its play after 30).
monotonic_seconds() {
    local up _
    read -r up _ </proc/uptime
    echo "${up%.*}"
}

cleanup() {
    local status=$?
    if [ -n "$GAME_PID" ]; then
        # shellcheck disable=SC2046
        kill -9 $(descendants "$GAME_PID") "$GAME_PID" $(game_process) 2>/dev/null || true
    fi
    end_platform
    [ -n "$WM_PID" ] && kill "$WM_PID" 2>/dev/null || true
    [ -n "$X_KEEPER_PID" ] && kill "$X_KEEPER_PID" 2>/dev/null || true
    # Waited for, so that it has left its display before the next test starts.
    if [ -n "$XVFB_PID" ]; then
        kill "$XVFB_PID" 2>/dev/null || true
        wait "$XVFB_PID" 2>/dev/null || true
    fi
    # A failure's files (the game's output, its recording, the shots) go
    # where BITROT_KEEP_FAILED says, when it says (tools/flake-hunt does).
    if [ "$status" -ne 0 ] && [ "$status" -ne 77 ] && [ -n "${BITROT_KEEP_FAILED:-}" ]; then
        mkdir -p "$BITROT_KEEP_FAILED" && cp -r "$WORK" "$BITROT_KEEP_FAILED/" || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Starts a private X server; extra arguments go to Xvfb (a case that wants
# held keys repeated, as on a desktop, gives "r"). It repeats no held key:
# a loaded machine stretches a press of 0.3 s past the repeat delay, and a
# repeated key would reach the game twice.
#
# The server resets, closing every window and forgetting its settings,
# whenever its last client leaves: between a window manager's first
# connection and a check that came and went, say. A client of the test's own
# stays connected from the start to the end, so it never does.
start_xvfb() {
    exec 3>"$WORK/display"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -r -nolisten tcp "$@" >"$WORK/xvfb.log" 2>&1 &
    XVFB_PID=$!
    exec 3>&-
    for _ in $(seq 100); do
        [ -s "$WORK/display" ] && break
        sleep 0.05
    done
    [ -s "$WORK/display" ] || fail "Xvfb did not start"
    export DISPLAY=":$(head -n1 "$WORK/display")"
    # It says the property is missing once it has connected, then waits.
    xprop -root -spy _BITROT_TEST_KEEPER >"$WORK/keeper" 2>&1 &
    X_KEEPER_PID=$!
    local deadline=$(($(monotonic_seconds) + 60))
    until [ -s "$WORK/keeper" ]; do
        kill -0 "$X_KEEPER_PID" 2>/dev/null || fail "cannot connect to the X server: $(cat "$WORK/xvfb.log")"
        [ "$(monotonic_seconds)" -le $deadline ] || fail "no connection to the X server within a minute"
        sleep 0.05
    done
}

# Whether a window manager runs on the display: the root window names its
# check window, which names itself (the desktop's convention; a manager
# that has gone leaves the root's property behind, naming no such window).
window_manager_running() {
    local named check
    named=$(xprop -root -notype _NET_SUPPORTING_WM_CHECK 2>/dev/null) || return 1
    [[ $named =~ (0x[0-9a-f]+) ]] || return 1
    check=${BASH_REMATCH[1]}
    named=$(xprop -id "$check" -notype _NET_SUPPORTING_WM_CHECK 2>/dev/null) || return 1
    [[ $named == *"# $check" ]]
}

# Starts openbox, as on a desktop, and waits until it manages the display
# (a minute: a loaded machine may take a while).
start_window_manager() {
    openbox >"$WORK/openbox.log" 2>&1 &
    WM_PID=$!
    local deadline=$(($(monotonic_seconds) + 60))
    until window_manager_running; do
        kill -0 "$WM_PID" 2>/dev/null || fail "the window manager ended: $(cat "$WORK/openbox.log")"
        [ "$(monotonic_seconds)" -le $deadline ] || fail "the window manager did not start"
        sleep 0.05
    done
}

# Empties the game's output files before a game starts in the background,
# whose own redirections come after the shell has gone on: a case must not
# read the last game's lines as the new one's.
fresh_output() {
    : >"$WORK/out"
    : >"$WORK/err"
}

# Starts the game in the background; its output goes to $WORK/out and $WORK/err.
# It records itself (into $BITROT_RECORD, $WORK/ticks.demo unless a case
# chose another), so that a case can wait for ticks played (wait_ticks).
start_game() {
    export BITROT_RECORD=${BITROT_RECORD-$WORK/ticks.demo}
    fresh_output
    "$BITROT" "$@" >"$WORK/out" 2>"$WORK/err" &
    GAME_PID=$!
}

# Waits up to $1 seconds (10 by default) for the diagnostic line, which
# follows the window's opening.
wait_started() {
    for _ in $(seq $((${1:-10} * 20))); do
        grep -q "Diff: " "$WORK/out" 2>/dev/null && return 0
        kill -0 "$GAME_PID" 2>/dev/null || game_ended_early
        sleep 0.05
    done
    fail "no diagnostic line"
}

# The game's window's name: bitrot, and while a recording is watched what
# it shows ("bitrot: tick 600 of 1500, 0:10.00, 1x").
GAME_TITLE='^bitrot(: .*)?$'

# The visible window named bitrot, waiting up to $1 seconds (60 by default)
# for it. xdotool ends with an X error when a window it lists goes away
# before it looks at it, as Wine's start-up windows do: it looks again.
game_window() {
    local window deadline=$(($(monotonic_seconds) + ${1:-60}))
    until window=$(xdotool search --onlyvisible --name "$GAME_TITLE" 2>/dev/null | head -n1) && [ -n "$window" ]; do
        [ "$(monotonic_seconds)" -le $deadline ] || return 1
        sleep 0.1
    done
    echo "$window"
}

focus_game() {
    local window
    window=$(game_window)
    # A window manager decides which window is active, and Wine gives keys
    # only to the active one: ask the manager.
    if [ -n "$WM_PID" ]; then
        xdotool windowactivate --sync "$window"
    else
        xdotool windowfocus --sync "$window"
    fi
}

# Holds a key for a while: the game polls its keys, a bare tap may be missed.
hold() {
    xdotool keydown "$1"
    sleep "$2"
    xdotool keyup "$1"
}

shot() {
    import -window "$(game_window)" "$1"
}

# Plays for $1 seconds with random keys held, a few at a time, as a player
# would; the choices are printed, so a failure can be played again.
random_play() {
    local until=$(($(monotonic_seconds) + $1)) keys k held
    RANDOM=${PLAY_SEED:-$$}
    echo "random play, seed $RANDOM"
    focus_game
    while [ "$(monotonic_seconds)" -lt $until ]; do
        held=()
        for k in Up Down Left Right space; do
            [ $((RANDOM % 3)) -eq 0 ] && held+=("$k")
        done
        keys=${held[*]:-none}
        echo "holding $keys"
        for k in "${held[@]}"; do xdotool keydown "$k"; done
        sleep "0.$((2 + RANDOM % 5))"
        for k in "${held[@]}"; do xdotool keyup "$k"; done
    done
}

# Waits up to $2 seconds (60 by default) for a line matching the regular
# expression $1 in the game's standard output.
wait_for_output() {
    local deadline=$(($(monotonic_seconds) + ${2:-60}))
    until grep -Eq "$1" "$WORK/out" 2>/dev/null; do
        [ "$(monotonic_seconds)" -le $deadline ] || fail "no line matching '$1' within ${2:-60} s: $(cat "$WORK/out" "$WORK/err")"
        kill -0 "$GAME_PID" 2>/dev/null || grep -Eq "$1" "$WORK/out" || game_ended_early
        sleep 0.05
    done
}

# Waits up to $1 seconds for the game to end; its exit status goes to STATUS.
wait_exit() {
    local deadline=$(($(monotonic_seconds) + $1))
    while kill -0 "$GAME_PID" 2>/dev/null; do
        [ "$(monotonic_seconds)" -le $deadline ] || fail "the game did not end within $1 s"
        sleep 0.02
    done
    reap_game
}

# The game's exit status, once it has ended, goes to STATUS.
reap_game() {
    STATUS=0
    wait "$GAME_PID" || STATUS=$?
    game_process_ended
    GAME_PID=
}

# Fails for a game that ended before the case expected it to.
game_ended_early() {
    local status=0
    wait "$GAME_PID" 2>/dev/null || status=$?
    fail "the game ended early (status $status): $(cat "$WORK/out" "$WORK/err")"
}

# The game's own process, whose memory and CPU time are the game's, and
# waiting for it to be gone once the game has ended (the one waited for).
game_process() { echo "$GAME_PID"; }
game_process_ended() { :; }
# Ends what the game's platform left running, so that it cannot outlive a
# failed case into the next.
end_platform() { :; }

# Where each of the game's threads stands, for the report of a game that
# hangs; the Linux game is not traced.
game_stacks() { :; }

# Escape ends the game within $1 seconds (30 by default: a loaded machine
# may take a while to leave the graphics mode); its exit status goes to
# STATUS. Under Wine a key pressed before the new window has taken the
# keyboard (once the window is active) is lost for good, so while the
# window is still there Escape is pressed again every 5 s.
close_with_escape() {
    local deadline=$(($(monotonic_seconds) + ${1:-30})) presses=0 ticks
    # Whether the ticks then went on tells a key never seen from an end that hangs.
    ticks=$(recorded_ticks "${BITROT_RECORD:-}")
    while kill -0 "$GAME_PID" 2>/dev/null; do
        if game_window 0 >/dev/null; then
            [ $((presses++)) -eq 0 ] || echo "Escape again: the game is still there after 5 s"
            focus_game
            xdotool keydown Escape
        fi
        for _ in $(seq 250); do
            kill -0 "$GAME_PID" 2>/dev/null || break
            if [ "$(monotonic_seconds)" -gt $deadline ]; then
                game_stacks >&2
                fail "the game did not end within ${1:-30} s of Escape" \
                    "($ticks ticks recorded at the first press, $(recorded_ticks "${BITROT_RECORD:-}") now;" \
                    "its window $(game_window 0 || echo gone), the focus on $(xdotool getwindowfocus 2>&1))"
            fi
            sleep 0.02
        done
        xdotool keyup Escape
    done
    reap_game
}

# Escape ends the game within $1 seconds (30 by default) with status 0.
quit_with_escape() {
    close_with_escape "$@"
    [ "$STATUS" -eq 0 ] || fail "exit status $STATUS after Escape"
}

# Waits up to $1 seconds (300 by default) for the verdict of a recording
# watched in the window, which goes to VERDICT without the carriage return
# Windows writes.
wait_verdict() {
    wait_for_output '^(in sync|out of sync)' "${1:-300}"
    VERDICT=$(grep -E '^(in sync|out of sync)' "$WORK/out" | tr -d '\r')
}

# The clock's four long marks at 12, 3, 6 and 9 o'clock, each a box around
# a line 4 pixels wide: the clock is drawn last, over everything, and there
# is little else that is red so far out. Prints how many boxes are mostly
# red (the clock showing) and how many have next to no red (faded).
clock_marks() {
    local box red showing=0 clear=0
    for box in 6x50+397+5 50x6+645+297 6x50+397+545 50x6+105+297; do
        red=$(count_pixels "$1" "$RED" "$box") || return 1
        [ "$red" -ge 100 ] && showing=$((showing + 1))
        [ "$red" -lt 30 ] && clear=$((clear + 1))
    done
    echo "$showing $clear"
}

# Shoots the window up to $2 times until a shot, kept as $3, shows the
# clock $1: "red" when three of its four long marks are red (one may lie
# under a powerup), "faded" when three have no red left.
shoot_until_clock() {
    local i showing clear
    for i in $(seq 0 "$2"); do
        shot "$3"
        read -r showing clear <<<"$(clock_marks "$3")"
        [ -n "$clear" ] || fail "cannot count the pixels of $3"
        echo "shot $i: of the clock's long marks $showing red, $clear clear" >&2
        case $1 in
            red) [ "$showing" -ge 3 ] && return 0 ;;
            faded) [ "$clear" -ge 3 ] && return 0 ;;
        esac
    done
    [ "$1" = red ] && fail "no red clock in the first seconds"
    fail "the clock did not fade"
}

shoot_until_red_clock() { shoot_until_clock red "$@"; }
shoot_until_clock_faded() { shoot_until_clock faded "$@"; }

# The scene's colours in a screenshot: a white background with black floor
# and tunnel lines, or, when a powerup lay within reach of the start (a few
# runs in a hundred) and its pickup turned the colours, the reverse. A flat
# picture fails either way. Sets INVERTED to 1 for the reverse, else 0.
check_scene_colours() {
    local light dark
    light=$(count_pixels "$1" "$LIGHT")
    dark=$(count_pixels "$1" "$DARK")
    echo "light $light dark $dark of 480000"
    INVERTED=0
    if [ "$dark" -gt "$light" ]; then
        [ "$dark" -gt 200000 ] || fail "background neither white nor black"
        [ "$light" -gt 5000 ] || fail "no white floor or tunnel after the colours turned"
        echo "colours turned by an early pickup"
        INVERTED=1
    else
        [ "$light" -gt 200000 ] || fail "background not white"
        [ "$dark" -gt 5000 ] || fail "no black floor or tunnel"
    fi
}

# How much of the bottom rows, the floor just ahead, is split between fresh
# floor cells and the background: cells are drawn black (or white once the
# colours flip) each frame, while the background may be mid-fade after a
# pickup.
floor_contrast() {
    local total=80000 dark light
    dark=$(count_pixels "$1" "$DARK" 800x100+0+500)
    light=$(count_pixels "$1" "$LIGHT" 800x100+0+500)
    local by_dark=$((dark < total - dark ? dark : total - dark))
    local by_light=$((light < total - light ? light : total - light))
    echo $((by_dark > by_light ? by_dark : by_light))
}

# Holding Up carries the player from the bare mouth of the tunnel (the
# floor starts 2000 units on) onto the checkerboard: some 5 s of ticks, and
# as long as a busy machine needs to work them off, up to a minute.
check_up_moves_view() {
    shot "$WORK/standing.png"
    local standing walked deadline=$(($(monotonic_seconds) + 60))
    standing=$(floor_contrast "$WORK/standing.png")
    echo "floor contrast standing $standing (of 80000)"
    [ "$standing" -lt 8000 ] || fail "floor already under the player at the start"
    focus_game
    xdotool keydown Up
    sleep 4
    while :; do
        shot "$WORK/walked.png"
        walked=$(floor_contrast "$WORK/walked.png")
        echo "floor contrast walking $walked"
        [ "$walked" -gt 16000 ] && break
        [ "$(monotonic_seconds)" -le $deadline ] || break
        sleep 0.5
    done
    xdotool keyup Up
    [ "$walked" -gt 16000 ] || fail "holding Up did not carry the player down the floor"
}

# Waits up to $2 seconds (60 by default) for the game started by start_game
# to have played $1 ticks.
wait_ticks() {
    wait_recorded_ticks "$BITROT_RECORD" "$1" "${2:-60}"
}

# Prints the number of ticks in the recording $1 so far.
recorded_ticks() {
    echo $((($(stat -c %s "$1" 2>/dev/null || echo 44) - 44) / 22))
}

# Shoots the window into $1 until two shots in a row are the same picture:
# the game has stopped drawing (a watched recording's last frame). A window
# just mapped or resized stays black until the game's next frame, which a
# loaded machine may be late with: black shots wait, up to a minute.
shoot_still() {
    local changes=0 deadline=$(($(monotonic_seconds) + 60))
    shot "$1"
    while :; do
        shot "$WORK/still.png"
        if cmp -s "$1" "$WORK/still.png"; then
            [ "$(identify -format '%[max]' "$1")" = 0 ] || return 0
            [ "$(monotonic_seconds)" -le $deadline ] || fail "the window stayed black for 60 s"
        else
            [ $((++changes)) -lt 20 ] || fail "the picture never stood still"
            mv "$WORK/still.png" "$1"
        fi
    done
}

# Waits up to $3 seconds for the recording $1 to hold $2 ticks: a busy
# machine works ticks off later than the wall clock says.
wait_recorded_ticks() {
    local bytes=$((44 + 22 * $2)) deadline=$(($(monotonic_seconds) + $3))
    until [ "$(stat -c %s "$1" 2>/dev/null || echo 0)" -ge $bytes ]; do
        [ "$(monotonic_seconds)" -le $deadline ] || fail "fewer than $2 ticks recorded in $1 after $3 s"
        sleep 0.1
    done
}

# Number of pixels in an image (or a crop WxH+X+Y of it) whose channels lie
# in the ranges "RMIN RMAX GMIN GMAX BMIN BMAX".
count_pixels() {
    local image=$1 ranges=$2 crop=${3:-}
    # shellcheck disable=SC2086
    "$PIXEL_COUNT" "$image" $ranges $crop
}

RED='179 255 0 76 0 76'
DARK='0 76 0 76 0 76'
LIGHT='179 255 179 255 179 255'
WHITE_OR_PINK='0 255 120 255 120 255'

# The game window's size and place as WxH+X+Y, the inside without a frame.
window_geometry() {
    local WINDOW X Y WIDTH HEIGHT SCREEN
    eval "$(xdotool getwindowgeometry --shell "$(game_window)")"
    echo "${WIDTH}x${HEIGHT}+$X+$Y"
}

# Waits up to $2 seconds (30 by default) for the game window to be $1
# (WxH, or WxH+X+Y): a window manager carries a request out in its own time.
wait_geometry() {
    local deadline=$(($(monotonic_seconds) + ${2:-30})) now
    until now=$(window_geometry) && [[ $now == "$1" || $now == "$1"+* ]]; do
        [ "$(monotonic_seconds)" -le $deadline ] || fail "the window is $now, not $1, after ${2:-30} s"
        kill -0 "$GAME_PID" 2>/dev/null || game_ended_early
        sleep 0.1
    done
    echo "window $now"
}

# Presses the keys $1 (xdotool's names, such as F11 or alt+Return) for a
# moment, as a player would, with the game's window focused.
press() {
    focus_game
    xdotool keydown "$1"
    sleep 0.3
    xdotool keyup "$1"
}

# Checks that the bars beside or above and below the picture's box $2
# (WxH+X+Y) in the screenshot $1 are black, and that the box is not.
check_bars() {
    local shot=$1 box=$2 width height box_w box_h box_x box_y black bars
    read -r width height <<<"$(identify -format '%w %h' "$shot")"
    IFS='x+' read -r box_w box_h box_x box_y <<<"$box"
    black=$(count_pixels "$shot" '0 0 0 0 0 0')
    bars=$((width * height - box_w * box_h))
    local black_in_box
    black_in_box=$(count_pixels "$shot" '0 0 0 0 0 0' "$box")
    echo "$((black - black_in_box)) of the bars' $bars pixels black; $black_in_box black in the box"
    [ $((black - black_in_box)) -eq "$bars" ] || fail "the bars beside the picture are not all black"
    [ "$black_in_box" -lt $((box_w * box_h / 2)) ] || fail "the picture's box is dark"
}

# The window's picture against the replay's offscreen one of the same tick:
# both are llvmpipe's, drawn the same way, so they differ at most along the
# edges of smoothed lines: PSNR 40 dB, 0.1 % of the pixels off by more than
# a quarter.
compare_pictures() {
    local psnr off pixels
    psnr=$(/usr/bin/compare -metric PSNR "$1" "$2" null: 2>&1 || true)
    off=$(/usr/bin/compare -metric AE -fuzz 25% "$1" "$2" null: 2>&1 || true)
    pixels=$(($(identify -format '%w*%h' "$1")))
    echo "window against replay: PSNR $psnr dB, $off of $pixels pixels off by more than a quarter"
    [ "$psnr" = inf ] || [ "$(echo "$psnr >= 40" | bc)" -eq 1 ] || fail "the picture is not the replay's"
    [ "$off" -le $((pixels / 1000)) ] || fail "more than 0.1 % of the pixels differ"
}

# What a recording's header says of its world: "world N" for a game started
# on world N (format version 2, the seed its number), else "its own".
recording_world() {
    local version seed
    version=$(od -An -t u4 -j 8 -N 4 "$1" | tr -d ' ')
    seed=$(od -An -t u4 -j 36 -N 4 "$1" | tr -d ' ')
    if [ "$version" = 2 ]; then echo "world $seed"; else echo "its own"; fi
}

# The world after generation (the dump at tick 0) of a recording, as the
# replay plays it, into $2; fails unless the recording plays in sync.
recording_world_dump() {
    local said
    said=$("$REPLAY" --verify "$1" --dump "$2" --dump-at 0 2>&1) || fail "the replay of $(basename "$1"): $said"
    grep -q '^in sync' <<<"$said" || fail "$(basename "$1") does not play in sync: $said"
}

# World $1 after generation as the replay makes it, into $2.
replay_world_dump() {
    "$REPLAY" --world "$1" --ticks 0 --dump "$2" --dump-at 0 >/dev/null || fail "bitrot-replay --world $1"
}
