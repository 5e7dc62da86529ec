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

source "$(dirname "$0")/wine.sh"

# Without the build (no source for Allegro here) there is nothing to run.
need_build() {
    [ -f "$1" ] || { echo "SKIP: $1 was not built"; exit 77; }
}

# The Linux game, in the same X display.
start_linux_game() {
    fresh_output
    "$BITROT_LINUX" "$@" >"$WORK/out" 2>"$WORK/err" &
    GAME_PID=$!
}

# Waits for a playback's verdict (in VERDICT); then Escape ends the game,
# whose status goes to STATUS.
verdict_then_escape() {
    wait_started 30
    wait_verdict
    echo "verdict: $VERDICT"
    close_with_escape 60
}

case_build() {
    if [ -z "${BITROT_ALLEGRO4_SOURCE:-}" ] &&
        ! timeout 20 git ls-remote https://github.com/liballeg/allegro5.git 4.4.3.1 >/dev/null 2>&1; then
        echo "SKIP: Allegro's repository cannot be reached and BITROT_ALLEGRO4_SOURCE names no archive"
        exit 77
    fi
    "$(dirname "$0")/../../scripts/build-windows" -DBUILD_TESTING=ON
    [ -f "$EXE" ] || fail "no $EXE"
}

# The zip unpacks into one folder named after the version, with the game,
# the licence and the players' README: plain text with Windows line ends,
# no build commands.
case_zip() {
    local zip=$WIN_BUILD/bitrot-$BITROT_VERSION-win64.zip folder=bitrot-$BITROT_VERSION-win64
    need_build "$zip"
    local listing
    listing=$(cmake -E tar tf "$zip" | sort | tr '\n' ' ')
    [ "$listing" = "$folder/ $folder/LICENSE.txt $folder/README.txt $folder/bitrot.exe " ] ||
        fail "the zip holds: $listing"
    (cd "$WORK" && cmake -E tar xf "$zip")
    cmp "$WORK/$folder/bitrot.exe" "$EXE" || fail "the zip's bitrot.exe is not the one built"
    local readme=$WORK/$folder/README.txt lines crlf
    lines=$(wc -l <"$readme")
    crlf=$(grep -c $'\r$' "$readme")
    echo "README.txt: $lines lines, $crlf with Windows line ends, $(wc -c <"$readme") bytes"
    [ "$lines" -gt 40 ] && [ "$crlf" -eq "$lines" ] || fail "README.txt's line ends"
    [ "$(head -n1 "$readme" | tr -d '\r')" = "bitrot $BITROT_VERSION for Windows" ] || fail "README.txt's title: $(head -n1 "$readme")"
    grep -Ein 'apt-get|cmake|scripts/|```|^#|build-win64|@[A-Z_]+@' "$readme" && fail "README.txt is not for players"
    local said
    for said in 'bitrot.exe --record' 'bitrot.exe --play' 'drop a recording onto bitrot.exe' 'Escape' \
        'First: ' 'MIT License'; do
        grep -q -- "$said" "$readme" || fail "README.txt does not say '$said'"
    done
    grep -q $'\r$' "$WORK/$folder/LICENSE.txt" || fail "LICENSE.txt's line ends"
}

# The exe's resources, read back: its icon (named as Allegro looks it up, the
# program's first, in four sizes, the Linux icon's picture), version
# information with the project's version, and the manifest.
case_resources() {
    need_build "$EXE"
    local listing
    listing=$(wrestool -l "$EXE")
    echo "$listing"
    [ "$(grep -c -- '--type=14 ' <<<"$listing")" -eq 1 ] || fail "not one icon group"
    grep -q -- "--type=14 --name='ALLEGRO_ICON'" <<<"$listing" || fail "the icon group is not Allegro's allegro_icon"
    wrestool -x --type=14 "$EXE" -o "$WORK/exe.ico" || fail "cannot extract the icon"
    local sizes
    sizes=$(icotool -l "$WORK/exe.ico" | sed -n 's/.*--width=\([0-9]*\) --height=\([0-9]*\).*/\1x\2/p' | sort -n | tr '\n' ' ')
    echo "icon sizes: $sizes"
    [ "$sizes" = "16x16 32x32 48x48 256x256 " ] || fail "icon sizes: $sizes"
    cmp -n "$(stat -c %s "$ASSETS/bitrot.ico")" "$WORK/exe.ico" "$ASSETS/bitrot.ico" || fail "the icon is not assets/bitrot.ico"
    local off
    off=$(/usr/bin/compare -metric AE "$ASSETS/bitrot.ico[0]" "$ASSETS/bitrot.png" null: 2>&1 || true)
    [ "$off" = 0 ] || fail "the 256-pixel icon differs from the desktop icon in $off pixels"

    local rc version_numbers=${BITROT_VERSION//./, }
    rc=$(x86_64-w64-mingw32-windres -i "$EXE" -O rc | tr -d '\0')
    grep -A40 VERSIONINFO <<<"$rc" | grep -E 'VERSION|VALUE' | grep -v Translation
    for field in "FILEVERSION $version_numbers, 0" "PRODUCTVERSION $version_numbers, 0" \
        "VALUE \"FileVersion\", \"$BITROT_VERSION\"" "VALUE \"ProductVersion\", \"$BITROT_VERSION\"" \
        'VALUE "ProductName", "bitrot"' 'VALUE "OriginalFilename", "bitrot.exe"' \
        'VALUE "LegalCopyright", "Copyright (c) 2026 the bitrot developers. MIT License."'; do
        grep -qF "$field" <<<"$rc" || fail "no $field"
    done

    local manifest
    manifest=$(wrestool -x --type=24 --name=1 --raw "$EXE")
    grep -q '<requestedExecutionLevel level="asInvoker"' <<<"$manifest" || fail "the manifest does not ask for asInvoker"
    grep -q '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>' <<<"$manifest" ||
        fail "the manifest does not declare Windows 10 and 11"
    grep -q "version=\"$BITROT_VERSION.0\"" <<<"$manifest" || fail "the manifest's version"
}

# The game's window under Wine, with a window manager: its icon
# (_NET_WM_ICON, which Wine takes from the window class) is ours.
case_window_icon() {
    need_build "$EXE"
    start_xvfb
    start_window_manager
    start_game
    wait_started 30
    local window
    window=$(game_window)
    # The first image of the property: width, height, then ARGB pixels.
    xprop -id "$window" -f _NET_WM_ICON 32c '=$0+\n' _NET_WM_ICON | sed 's/^[^=]*=//' | tr -d ' ' | tr ',' '\n' |
        awk 'NR == 1 { w = $1 } NR == 2 { h = $1; print "P3"; print w, h; print 255 }
             NR > 2 && NR <= 2 + w * h { print int($1 / 65536) % 256, int($1 / 256) % 256, $1 % 256 }' >"$WORK/window-icon.ppm"
    quit_with_escape 60
    end_wine
    local size index
    size=$(identify -format '%wx%h' "$WORK/window-icon.ppm" 2>/dev/null) || fail "the window has no icon"
    case $size in 16x16) index=3 ;; 32x32) index=2 ;; 48x48) index=1 ;; *) fail "a window icon of $size" ;; esac
    local psnr
    psnr=$(/usr/bin/compare -metric PSNR "$WORK/window-icon.ppm" "$ASSETS/bitrot.ico[$index]" null: 2>&1 || true)
    echo "window icon $size against ours: PSNR $psnr dB"
    [ "$psnr" = inf ] || [ "$(echo "$psnr >= 30" | bc)" -eq 1 ] || fail "the window's icon is not ours"
}

# Started as Explorer starts it (no console, nothing redirected: Wine's
# start /unix), a file that cannot be played is said in a message box titled
# bitrot before any game window; from a console, or redirected, it is not.
# After a recording was watched, the verdict comes in a box once the game's
# window has closed, never over it.
case_message_box() {
    need_build "$EXE"
    start_xvfb
    start_window_manager
    export WINEDEBUG=-all,+msgbox
    fresh_output
    (cd "$WORK" && exec wine start /wait /unix "$EXE" --play missing.demo) >"$WORK/out" 2>"$WORK/err" &
    GAME_PID=$!
    dismiss_box "bitrot: cannot play 'missing.demo': cannot read it: No such file or directory" error
    wait_exit 60
    [ "$STATUS" -eq 2 ] || fail "exit status $STATUS after the message box"
    end_wine

    start_game --play missing.demo
    wait_exit 30
    end_wine
    [ "$STATUS" -eq 2 ] || fail "redirected: exit status $STATUS"
    grep -q "cannot play 'missing.demo'" "$WORK/err" || fail "redirected: $(cat "$WORK/err")"
    grep -q MSGBOX "$WORK/err" && fail "a message box although the output was redirected"

    # Watched to the end (its copy holds every tick), the verdict in a box
    # only once the window has closed, with an icon that follows it:
    # Windows' blue information icon in sync, its red error icon out of sync.
    "$RECORDING_EDIT" "$LINUX_RECORDING" "$WORK/altered.demo" 60 clock
    local recording icon ticks
    for recording in "$LINUX_RECORDING" "$WORK/altered.demo"; do
        rm -f "$WORK/copy.demo"
        fresh_output
        wine start /wait /unix "$EXE" --play "$recording" --record "$WORK/copy.demo" >"$WORK/out" 2>"$WORK/err" &
        GAME_PID=$!
        ticks=$((($(stat -c %s "$recording") - 44 - 21) / 22))
        wait_recorded_ticks "$WORK/copy.demo" "$ticks" 120
        grep -q MSGBOX "$WORK/err" && fail "a message box over the game"
        escape_until_closed
        if [ "$recording" = "$LINUX_RECORDING" ]; then
            dismiss_box "$(cat "$LINUX_RECORDING.verdict")" information
        else
            dismiss_box "out of sync from tick 60 of $ticks: the state after it is not the recorded one" error
        fi
        wait_exit 60
        end_wine
        [ "$STATUS" -eq $([ "$recording" = "$LINUX_RECORDING" ] && echo 0 || echo 1) ] ||
            fail "exit status $STATUS after watching $recording"
    done
}

# Folders named in Cyrillic and in Chinese, as a player's Downloads folder
# may be: a recording played from one, recorded into the other, dropped
# from there, and a missing one named whole in the message.
case_unicode_paths() {
    need_build "$EXE"
    # Wine reads the command line in the locale's encoding.
    export LC_ALL=C.UTF-8
    local russian="$WORK/Дмитрий/Загрузки" chinese="$WORK/下载"
    mkdir -p "$russian" "$chinese"
    cp "$LINUX_RECORDING" "$russian/запись.demo"
    start_xvfb
    start_game --play "$russian/запись.demo" --record "$chinese/副本.demo"
    verdict_then_escape
    [ "$VERDICT" = "$(cat "$LINUX_RECORDING.verdict")" ] || fail "--play: $VERDICT"
    [ "$STATUS" -eq 0 ] || fail "--play: exit status $STATUS"
    end_wine
    cmp "$LINUX_RECORDING" "$chinese/副本.demo" || fail "--record: the copy differs"

    start_game "$(winepath -w "$chinese/副本.demo")"
    verdict_then_escape
    [ "$VERDICT" = "$(cat "$LINUX_RECORDING.verdict")" ] || fail "dropped: $VERDICT"
    end_wine

    start_game --play "$russian/нет.demo"
    wait_exit 30
    end_wine
    echo "missing: status $STATUS, $(cat "$WORK/err")"
    [ "$STATUS" -eq 2 ] || fail "missing: exit status $STATUS"
    grep -q "^bitrot: cannot play '.*/Дмитрий/Загрузки/нет.demo': cannot read it: No such file or directory" \
        "$WORK/err" || fail "missing: $(cat "$WORK/err")"
}

# A minute of random play on bitrot.exe, its memory and CPU sampled, in the
# prefix WINEPREFIX names, made for it and removed after.
case_soak() {
    need_build "$EXE"
    make_wine_prefix
    local status=0
    "$(dirname "$0")/../../tools/soak" 1 "$EXE" || status=$?
    end_wine
    rm -rf "$WINEPREFIX"
    return "$status"
}

# The game's 800 x 600 window, if it is open; not waiting for it.
open_game_window() {
    local window
    for window in $(xdotool search --onlyvisible --name "$GAME_TITLE" 2>/dev/null); do
        xdotool getwindowgeometry "$window" 2>/dev/null | grep -q 'Geometry: 800x600$' && echo "$window" && return
    done
    return 0
}

# Escape until the game's window has gone: on a loaded machine Wine may miss
# a key held for a moment.
escape_until_closed() {
    local window deadline=$(($(monotonic_seconds) + 60))
    while window=$(open_game_window) && [ -n "$window" ]; do
        [ "$(monotonic_seconds)" -le $deadline ] || fail "Escape did not close the game"
        xdotool windowactivate --sync "$window" 2>/dev/null || true
        hold Escape 0.3
    done
}

# Waits for the message box titled bitrot, checks that it says $1 with
# Windows' $2 icon (information or error) beside it, and presses its
# button. The game's window, also titled bitrot, may still be there as the
# game ends: the box is the one that is not 800 x 600.
dismiss_box() {
    local box= window deadline=$(($(monotonic_seconds) + 60))
    while [ -z "$box" ]; do
        [ "$(monotonic_seconds)" -le $deadline ] || fail "no message box"
        for window in $(xdotool search --onlyvisible --name '^bitrot$' 2>/dev/null); do
            xdotool getwindowgeometry "$window" | grep -q 'Geometry: 800x600$' || box=$window
        done
        sleep 0.1
    done
    local said
    until said=$(sed -n 's/.*MSGBOX_OnInit L"\(.*\)"$/\1/p' "$WORK/err") && [ -n "$said" ]; do
        [ "$(monotonic_seconds)" -le $deadline ] || fail "the message box's text was not traced"
        sleep 0.1
    done
    echo "message box: $said"
    [ "$said" = "$1\\n" ] || fail "the message box says '$said'"
    # The icons: a red disc with a white cross, a blue disc with a white i.
    local red blue
    # A box just shown is black until Wine has painted it.
    until import -window "$box" "$WORK/box.png" 2>/dev/null && [ "$(identify -format '%[max]' "$WORK/box.png")" != 0 ]; do
        [ "$(monotonic_seconds)" -le $deadline ] || fail "the message box was never painted"
        sleep 0.1
    done
    red=$(count_pixels "$WORK/box.png" '160 255 0 90 0 90')
    blue=$(count_pixels "$WORK/box.png" '0 90 0 140 150 255')
    echo "message box icon: $red red pixels, $blue blue"
    case $2 in
        error) [ "$red" -ge 100 ] && [ "$blue" -lt 20 ] || fail "the box has no error icon" ;;
        information) [ "$blue" -ge 100 ] && [ "$red" -lt 20 ] || fail "the box has no information icon" ;;
    esac
    # Wine misses a bare key press: hold it.
    xdotool windowactivate --sync "$box"
    hold Return 0.3
}

case_prefix() { make_wine_prefix; }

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
    shoot_until_red_clock 40 "$WORK/flash.png"
    wait_ticks 60
    shot "$WORK/scene.png"
    check_scene_colours "$WORK/scene.png"
    check_up_moves_view
    local played
    played=$(echo "$EPOCHREALTIME - $started" | bc)
    # Without a window manager Wine takes a moment to end the process.
    quit_with_escape 60
    end_wine

    [ -s "$WORK/sound.raw" ] || fail "nothing was played"
    echo "captured $(stat -c %s "$WORK/sound.raw") bytes of sound"
    "$AUDIO_MATCH" "$WORK/sound.raw" "$ASSETS/0s.wav" 0.9 0.25 || fail "the start sound is not in the capture"

    local status=0 message ticks
    message=$("$BITROT_REPLAY" --verify "$WORK/windows.demo" 2>&1) || status=$?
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
    shoot_until_red_clock 40 "$WORK/flash.png"
    wait_ticks 60
    shot "$WORK/scene.png"
    check_scene_colours "$WORK/scene.png"
    quit_with_escape 60
    end_wine
}

case_close_button() {
    need_build "$EXE"
    start_xvfb
    start_window_manager
    start_game
    wait_started 30
    game_window >/dev/null
    wait_ticks 20
    wmctrl -c bitrot || fail "the window manager found no bitrot window"
    wait_exit 60
    end_wine
    echo "exit status $STATUS after the close request"
    [ "$STATUS" -eq 0 ] || fail "exit status $STATUS after the close request"
}

# Presses $1 until the window is $2: Wine on a loaded machine may miss a
# key held for a moment, most of all just after its window changed.
switch_until() {
    local deadline=$(($(monotonic_seconds) + 90))
    until press "$1" && (wait_geometry "$2" 10 2>/dev/null); do
        [ "$(monotonic_seconds)" -le $deadline ] || fail "$1 did not make the window $2"
        echo "pressing $1 again"
    done
}

# On a 1920 x 1080 screen with a window manager: --fullscreen covers it,
# Alt+Enter gives the 800 x 600 window back and then the screen again, F11
# too, and Escape ends the game with status 0; what was played plays in sync.
case_fullscreen() {
    need_build "$EXE"
    start_xvfb -screen 0 1920x1080x24
    start_window_manager
    start_game --fullscreen
    wait_started 30
    wait_geometry 1920x1080+0+0 60
    wait_ticks 30
    switch_until alt+Return 800x600
    switch_until alt+Return 1920x1080+0+0
    switch_until F11 800x600
    local before
    before=$(recorded_ticks "$BITROT_RECORD")
    wait_ticks $((before + 30))
    quit_with_escape 60
    end_wine
    local verdict status=0
    verdict=$("$BITROT_REPLAY" --verify "$BITROT_RECORD" 2>&1) || status=$?
    echo "$verdict" | tail -n1
    [ "$status" -eq 0 ] || fail "the recording across the switches does not play in sync"
}

# No GLX: Windows' message box with the failure text, exit status -1.
case_no_glx() {
    need_build "$EXE"
    start_xvfb -extension GLX
    # Wine's message box traces its text on this channel.
    WINEDEBUG=-all,+msgbox start_game
    local box
    # Wine on a loaded machine may be slow to reach the box; if it never
    # does, where the game's threads stand tells why.
    if ! box=$(game_window 60); then
        game_stacks >&2
        fail "no message box within 60 s; the game $(kill -0 "$GAME_PID" 2>/dev/null && echo "still runs" || echo "has ended")"
    fi
    local deadline=$(($(monotonic_seconds) + 30))
    until grep -q 'Error setting OpenGL graphics mode:\\n.*\\nAllegro GL error : ' "$WORK/err"; do
        [ "$(monotonic_seconds)" -le $deadline ] || fail "the message box is not the failure message: $(grep msgbox "$WORK/err")"
        sleep 0.1
    done
    kill -0 "$GAME_PID" || fail "the game did not wait for the message box"
    xdotool windowfocus --sync "$box"
    xdotool key --window "$box" Return 2>/dev/null || true
    wait_exit 60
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
    quit_with_escape 60
    end_wine
    local status=0 message
    message=$("$BITROT_REPLAY" --verify "$WORK/windows.demo" 2>&1) || status=$?
    echo "replay: $message"
    [ "$status" -eq 0 ] && grep -q '^in sync: [0-9]* ticks$' <<<"$message" || fail "the replay: $status $message"
    start_linux_game --play "$WORK/windows.demo"
    verdict_then_escape
    grep -q '^in sync: [0-9]* ticks$' <<<"$VERDICT" || fail "the Linux window: $VERDICT"
    [ "$STATUS" -eq 0 ] || fail "the Linux window: exit status $STATUS"
}

# World N in bitrot.exe is the replay's world N, so Linux's and the page's:
# its recording names the world and plays in sync in the replay and in the
# Linux game's window.
case_world() {
    need_build "$EXE"
    REPLAY=$BITROT_REPLAY
    start_xvfb
    local n
    for n in 0 4294967295; do
        start_game --world "$n" --record "$WORK/world-$n.demo"
        wait_started 30
        wait_recorded_ticks "$WORK/world-$n.demo" 31 60
        quit_with_escape 60
        end_wine
        [ "$(recording_world "$WORK/world-$n.demo")" = "world $n" ] ||
            fail "world $n: the recording says $(recording_world "$WORK/world-$n.demo")"
        recording_world_dump "$WORK/world-$n.demo" "$WORK/exe-$n.dump"
        replay_world_dump "$n" "$WORK/replay-$n.dump"
        cmp -s "$WORK/exe-$n.dump" "$WORK/replay-$n.dump" || fail "world $n in bitrot.exe is not the replay's"
        echo "world $n: recorded in bitrot.exe, in sync, the replay's world"
    done
    start_linux_game --play "$WORK/world-0.demo"
    verdict_then_escape
    grep -q '^in sync: [0-9]* ticks$' <<<"$VERDICT" || fail "the exe's world 0 in the Linux window: $VERDICT"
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

# What a name may stand for besides a recording, given to bitrot.exe: each is
# refused before a window opens, with one line naming it and status 2. The
# file is opened first and then looked at, so Wine's device and pipe are
# named for what they are, and the pipe with no writer is not waited on.
case_unreadable_files() {
    need_build "$EXE"
    mkdir "$WORK/folder"
    mkfifo "$WORK/no-writer.fifo"
    truncate -s $((44 + 5184000 * 22 + 21 + 1)) "$WORK/huge.demo"
    local path expected failures=0
    while IFS='|' read -r path expected; do
        start_game --play "$path"
        wait_exit 60
        end_wine
        if [ "$STATUS" -eq 2 ] && [ "$(wc -l <"$WORK/err")" -eq 1 ] &&
            grep -q "^bitrot: cannot play '$path': $expected" "$WORK/err"; then
            echo "ok $path: $(cat "$WORK/err")"
        else
            echo "FAILED $path: status $STATUS, $(cat "$WORK/err")"
            failures=$((failures + 1))
        fi
    done <<EOF_TABLE
$WORK/folder|it is a folder, not a file
/dev/zero|it is not a file but a device, a pipe or a socket
$WORK/no-writer.fifo|it is not a file but a device, a pipe or a socket
$WORK/huge.demo|it holds 114048066 bytes, more than the 114048065 it may hold (a day of play)
$WORK/missing.demo|cannot read it: No such file or directory
EOF_TABLE
    [ "$failures" -eq 0 ] || fail "$failures files not refused as they should be"
}

"case_$CASE"
echo "PASS: $CASE"
