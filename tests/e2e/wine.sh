# Helpers for running bitrot.exe ($EXE) under Wine, after lib.sh. WINEPREFIX
# names the prefix.
: "${WINEPREFIX:?WINEPREFIX must name a Wine prefix}"
export WINEPREFIX
# Quiet, and no prompts to install Mono or Gecko.
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="

# Every thread's stack in bitrot.exe, by Wine's debugger: the game's own
# frames are offsets (the exe keeps no symbols), the system's are named.
game_stacks() {
    local processes id
    processes=$(WINEDEBUG=-all timeout 60 winedbg --command "info process" 2>&1) || true
    id=$(awk '/bitrot\.exe/ { print $1; exit }' <<<"$processes")
    [ -n "$id" ] || return 0
    echo "the game's threads:"
    WINEDEBUG=-all timeout 120 winedbg --command "bt all" "0x$id" 2>&1 | grep -E '^(Backtracing|=>| +[0-9]+ 0x)' || true
}

# Ends every process of the prefix, so the next run starts on its own display.
end_wine() {
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
}
# A case that failed with the game running ends the prefix's processes; one
# that had none starts no server to end (the prefix may be half removed).
end_platform() { [ -z "$GAME_PID" ] || end_wine; }

# Makes the prefix afresh (about 7 s and 700 MB), with sound through ALSA.
make_wine_prefix() {
    rm -rf "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || fail "wineboot could not make the prefix"
    wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d alsa /f >/dev/null 2>&1 || fail "cannot choose ALSA"
    end_wine
}

# The game under Wine, started by start_and_wait.exe: Wine kills a program's
# Unix process a second after its last thread has ended, which the game's
# teardown on a loaded machine may outlast, so its status would be SIGKILL's
# instead of the code the game ended with. GAME_PID is that parent's, which
# lives as long as the game and ends with the game's code. It records itself
# as on Linux (see lib.sh), so that a case can wait for ticks played.
START_AND_WAIT=$(dirname "$EXE")/tests/start_and_wait.exe
start_game() {
    export BITROT_RECORD=${BITROT_RECORD-$WORK/ticks.demo}
    [ -f "$START_AND_WAIT" ] || fail "$START_AND_WAIT was not built (the Windows build's tests)"
    fresh_output
    BITROT_TEST_WORK=$WORK wine "$START_AND_WAIT" "$EXE" "$@" >"$WORK/out" 2>"$WORK/err" &
    GAME_PID=$!
}

# The game's own Unix process: Wine starts it apart from its parent, so it
# is told by this test's folder in its environment and its program's name.
game_process() {
    local pid
    for pid in $(pgrep -f 'bitrot\.exe'); do
        # Other tests' processes come and go meanwhile.
        [ "$pid" != "$GAME_PID" ] &&
            tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF "BITROT_TEST_WORK=$WORK" &&
            echo "$pid"
    done
    return 0
}

# The parent ends once Windows has the game's exit code, while the game's
# Unix process may still be tearing down (Wine ends it within a second): the
# case goes on once it has gone, so that no game outlives its case's wait.
game_process_ended() {
    local deadline=$(($(monotonic_seconds) + 60))
    while [ -n "$(game_process)" ]; do
        [ "$(monotonic_seconds)" -le $deadline ] || fail "the game's process outlived its exit by 60 s"
        sleep 0.1
    done
}
