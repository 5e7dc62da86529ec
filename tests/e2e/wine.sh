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

# Makes the prefix afresh (about 7 s and 700 MB), with sound through ALSA.
make_wine_prefix() {
    rm -rf "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || fail "wineboot could not make the prefix"
    wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d alsa /f >/dev/null 2>&1 || fail "cannot choose ALSA"
    end_wine
}

# The game under Wine: the process Wine starts becomes bitrot.exe itself, so
# GAME_PID is the game's, as on Linux. It records itself as on Linux (see
# lib.sh), so that a case can wait for ticks played.
start_game() {
    export BITROT_RECORD=${BITROT_RECORD-$WORK/ticks.demo}
    wine "$EXE" "$@" >"$WORK/out" 2>"$WORK/err" &
    GAME_PID=$!
}
