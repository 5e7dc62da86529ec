#!/usr/bin/env bash
# The Windows build under Wine: windows.sh WIN_BUILD_DIR CASE [AUDIO_MATCH ASSETS_DIR]
# WINEPREFIX names the prefix the cases share: the case "prefix" makes it
# afresh, "prefix_end" removes it.
WIN_BUILD=$1
CASE=$2
AUDIO_MATCH=${3:-}
ASSETS=${4:-}
source "$(dirname "$0")/lib.sh"
EXE=$WIN_BUILD/bitrot.exe

: "${WINEPREFIX:?WINEPREFIX must name the shared prefix}"
export WINEPREFIX
# Quiet, and no prompts to install Mono or Gecko.
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="

# Without the build (no source for Allegro here) there is nothing to run.
need_build() {
    [ -f "$1" ] || { echo "SKIP: $1 was not built"; exit 77; }
}

# Ends every process of the prefix, so the next case starts on its own display.
end_wine() {
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
}

start_game() {
    wine "$EXE" "$@" >"$WORK/out" 2>"$WORK/err" &
    GAME_PID=$!
}

# The Linux game, in the same X display.
start_linux_game() {
    "$BITROT_LINUX" "$@" >"$WORK/out" 2>"$WORK/err" &
    GAME_PID=$!
}

# Waits for a playback's verdict (in VERDICT); then Escape ends the game,
# whose status goes to STATUS.
verdict_then_escape() {
    wait_started 30
    wait_verdict
    echo "verdict: $VERDICT"
    close_with_escape 10
}

case_build() {
    if [ -z "${BITROT_ALLEGRO4_SOURCE:-}" ] &&
        ! timeout 20 git ls-remote https://github.com/liballeg/allegro5.git 4.4.3.1 >/dev/null 2>&1; then
        echo "SKIP: Allegro's repository cannot be reached and BITROT_ALLEGRO4_SOURCE names no archive"
        exit 77
    fi
    "$(dirname "$0")/../../scripts/build-windows" -DBUILD_TESTING=ON
    [ -f "$EXE" ] || fail "no $EXE"
    ls "$WIN_BUILD"/bitrot-*-win64.zip >/dev/null || fail "no zip"
    local listing
    listing=$(cmake -E tar tf "$WIN_BUILD"/bitrot-*-win64.zip)
    [ "$(sort <<<"$listing" | tr '\n' ' ')" = "LICENSE.txt README.txt bitrot.exe " ] ||
        fail "the zip holds: $listing"
}

case_prefix() {
    rm -rf "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || fail "wineboot could not make the prefix"
    # Sound through ALSA, where the tests capture it.
    wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d alsa /f >/dev/null 2>&1 || fail "cannot choose ALSA"
    end_wine
}

case_prefix_end() {
    end_wine
    rm -rf "$WINEPREFIX"
}

# The unit tests, cross-built: the same cases hold on both systems.
unit() {
    need_build "$WIN_BUILD/tests/$1"
    local status=0
    wine "$WIN_BUILD/tests/$@" || status=$?
    end_wine
    [ "$status" -eq 0 ] || fail "$* exited with $status"
}
case_unit_core() { unit test_core.exe; }
case_unit_sound() { unit test_sound.exe; }
case_unit_console_events() { unit test_windows_system.exe; }

# Only DLLs that come with every Windows 10 and 11, and the sounds through
# the system's own play-from-memory call.
case_imports() {
    need_build "$EXE"
    local dump dll
    dump=$(x86_64-w64-mingw32-objdump -p "$EXE")
    for dll in $(sed -n 's/^\tDLL Name: //p' <<<"$dump"); do
        echo "imports $dll"
        case "${dll,,}" in
            kernel32.dll | user32.dll | gdi32.dll | advapi32.dll | ole32.dll | shell32.dll | comdlg32.dll | \
                winmm.dll | opengl32.dll | glu32.dll | ddraw.dll | dsound.dll | dinput.dll | msvcrt.dll) ;;
            *) fail "imports $dll, which Windows does not bring" ;;
        esac
    done
    awk '/DLL Name: WINMM.dll/ { inside = 1; next } /DLL Name:/ { inside = 0 } inside && /PlaySoundA/ { found = 1 } END { exit !found }' \
        <<<"$dump" || fail "PlaySoundA is not imported from WINMM.dll"
}

# One game under Wine in Xvfb, played as on Windows: the start-up line, the
# first picture, Up moving the view, Escape ending it with 0. Meanwhile its
# start sound, played by PlaySoundA, goes through Wine's ALSA output into a
# file (16-bit unsigned stereo at 44.1 kHz), and the game records itself:
# the Linux replay plays the recording in sync on its emulation of
# Microsoft's rand(); its ticks over the time played give the tick rate.
case_play() {
    need_build "$EXE"
    printf 'pcm.!default { type plug; slave { pcm { type file; slave.pcm "null"; file "%s"; format "raw" }; format U16_LE; rate 44100; channels 2 } }\n' \
        "$WORK/sound.raw" >"$WORK/asound.conf"
    export ALSA_CONFIG_PATH="/usr/share/alsa/alsa.conf:$WORK/asound.conf"
    export BITROT_RECORD=$WORK/windows.demo
    start_xvfb
    start_game
    wait_started 30
    local started=$EPOCHREALTIME
    grep -Eq '^First: [0-9A-F]{8,}, Last: [0-9A-F]{8,}, Diff: 00017ED5$' "$WORK/out" ||
        fail "diagnostic line: $(cat "$WORK/out")"
    shoot_until_red_clock 40 "$WORK/flash.png" >/dev/null
    sleep 1
    shot "$WORK/scene.png"
    check_scene_colours "$WORK/scene.png"
    check_up_moves_view
    local played
    played=$(echo "$EPOCHREALTIME - $started" | bc)
    # Without a window manager Wine takes a moment to end the process.
    quit_with_escape 10
    end_wine

    [ -s "$WORK/sound.raw" ] || fail "nothing was played"
    echo "captured $(stat -c %s "$WORK/sound.raw") bytes of sound"
    "$AUDIO_MATCH" "$WORK/sound.raw" "$ASSETS/0s.wav" 0.9 0.25 || fail "the start sound is not in the capture"

    local status=0 message ticks
    message=$("$BITROT_REPLAY" --play "$WORK/windows.demo" 2>&1) || status=$?
    echo "$message"
    [ "$status" -eq 0 ] || fail "playback status $status"
    grep -q '^in sync: [0-9]* ticks$' <<<"$message" || fail "not in sync"
    # The footer's tick count: 20 bytes from the end.
    ticks=$(od -An -tu8 -j $(($(stat -c %s "$WORK/windows.demo") - 20)) -N8 "$WORK/windows.demo" | tr -d ' ')
    echo "$ticks ticks in $played s: $(echo "scale=1; $ticks / $played" | bc) ticks a second under Wine"
}

# A driver with OpenGL 2.1 and no framebuffer objects: the game draws
# straight into the window, as on Linux with such a driver.
case_scene_without_framebuffer_objects() {
    need_build "$EXE"
    export MESA_GL_VERSION_OVERRIDE=2.1 MESA_EXTENSION_OVERRIDE=-GL_ARB_framebuffer_object
    start_xvfb
    start_game
    wait_started 30
    shoot_until_red_clock 40 "$WORK/flash.png" >/dev/null
    sleep 1
    shot "$WORK/scene.png"
    check_scene_colours "$WORK/scene.png"
    quit_with_escape 10
    end_wine
}

case_close_button() {
    need_build "$EXE"
    start_xvfb
    openbox >"$WORK/openbox.log" 2>&1 &
    local wm=$!
    start_game
    wait_started 30
    game_window >/dev/null
    sleep 0.5
    wmctrl -c bitrot || fail "the window manager found no bitrot window"
    wait_exit 10
    kill "$wm" 2>/dev/null || true
    end_wine
    echo "exit status $STATUS after the close request"
    [ "$STATUS" -eq 0 ] || fail "exit status $STATUS after the close request"
}

# No GLX: Windows' message box with the failure text, exit status -1.
case_no_glx() {
    need_build "$EXE"
    start_xvfb -extension GLX
    # Wine's message box traces its text on this channel.
    WINEDEBUG=-all,+msgbox start_game
    local box
    box=$(timeout 30 xdotool search --sync --onlyvisible --name '^bitrot$' | head -n1)
    [ -n "$box" ] || fail "no message box"
    sleep 0.5
    grep -q 'Error setting OpenGL graphics mode:\\n.*\\nAllegro GL error : ' "$WORK/err" ||
        fail "the message box is not the failure message: $(grep msgbox "$WORK/err")"
    kill -0 "$GAME_PID" || fail "the game did not wait for the message box"
    xdotool windowfocus --sync "$box"
    xdotool key --window "$box" Return 2>/dev/null || true
    wait_exit 10
    end_wine
    grep -q "Diff:" "$WORK/out" && fail "diagnostic line printed"
    [ "$STATUS" -eq 255 ] || fail "exit status $STATUS"
}

# Recorded under Wine with random keys, watched on Linux: by the replay and
# in the Linux game's window, both in sync on the emulation of Microsoft's
# rand().
case_recording_to_linux() {
    need_build "$EXE"
    start_xvfb
    start_game --record "$WORK/windows.demo"
    wait_started 30
    random_play 4
    wait_recorded_ticks "$WORK/windows.demo" 151 60
    quit_with_escape 10
    end_wine
    local status=0 message
    message=$("$BITROT_REPLAY" --play "$WORK/windows.demo" 2>&1) || status=$?
    echo "replay: $message"
    [ "$status" -eq 0 ] && grep -q '^in sync: [0-9]* ticks$' <<<"$message" || fail "the replay: $status $message"
    start_linux_game --play "$WORK/windows.demo"
    verdict_then_escape
    grep -q '^in sync: [0-9]* ticks$' <<<"$VERDICT" || fail "the Linux window: $VERDICT"
    [ "$STATUS" -eq 0 ] || fail "the Linux window: exit status $STATUS"
}

# A recording of real play on Linux, watched in bitrot.exe: with --play, and
# as the only argument, the way Windows passes a file dropped onto the
# program (a full Windows path, quoted for its space). A damaged one is
# refused before any window opens.
case_linux_recording_in_exe() {
    need_build "$EXE"
    start_xvfb
    local recording=$LINUX_RECORDING
    start_game --play "$recording"
    verdict_then_escape
    [ "$VERDICT" = "$(cat "$recording.verdict")" ] || fail "--play: $VERDICT"
    [ "$STATUS" -eq 0 ] || fail "--play: exit status $STATUS"
    end_wine

    cp "$recording" "$WORK/dropped run.demo"
    start_game "$(winepath -w "$WORK/dropped run.demo")"
    verdict_then_escape
    [ "$VERDICT" = "$(cat "$recording.verdict")" ] || fail "dropped: $VERDICT"
    [ "$STATUS" -eq 0 ] || fail "dropped: exit status $STATUS"
    end_wine

    cp "$recording" "$WORK/damaged.demo"
    printf 'Z' | dd of="$WORK/damaged.demo" bs=1 seek=100 conv=notrunc 2>/dev/null
    start_game --play "$WORK/damaged.demo"
    wait_exit 30
    end_wine
    echo "damaged: status $STATUS, $(cat "$WORK/err")"
    [ "$STATUS" -eq 2 ] || fail "damaged: exit status $STATUS"
    grep -q "^bitrot: cannot play '.*damaged.demo': tick 3 is corrupted" "$WORK/err" || fail "damaged: $(cat "$WORK/err")"
    grep -q "Diff:" "$WORK/out" && fail "damaged: the game started"
    return 0
}

"case_$CASE"
echo "PASS: $CASE"
