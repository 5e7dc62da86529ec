#!/usr/bin/env bash
# Recordings watched in the game's window (bitrot --play), and the game's
# command line:
#   watch.sh BITROT BITROT_REPLAY RECORDING_EDIT VERSION CASE
BITROT=$1
REPLAY=$2
RECORDING_EDIT=$3
VERSION=$4
CASE=$5
source "$(dirname "$0")/lib.sh"

# A recording of a scripted run of $2 ticks, made by the replay, into $1.
scripted_recording() {
    printf '1 %s UP\n40 70 LEFT\n100 130 SPACE\n' "$2" >"$WORK/keys.txt"
    "$REPLAY" --seed 7 --ticks "$2" --keys "$WORK/keys.txt" --record "$1" >/dev/null
}

# The replay's verdict on the recording $1.
replay_verdict() {
    "$REPLAY" --verify "$1" | grep -E '^(in sync|out of sync)'
}

# Watches $1 in the window until its verdict, which goes to VERDICT, and
# the seconds from the start-up line to it to WATCHED_FOR; the game stays
# open on its last frame.
watch_to_the_end() {
    start_game --play "$@"
    wait_started 30
    local started=$EPOCHREALTIME
    wait_verdict
    WATCHED_FOR=$(echo "$EPOCHREALTIME - $started" | bc)
    echo "verdict after $WATCHED_FOR s: $VERDICT"
}

# Real play recorded with --record, then watched with a copy recorded:
# in sync, at the game's pace, the last frame the replay's, the copy the
# same file.
case_in_sync() {
    start_xvfb
    start_game --record "$WORK/run.demo"
    wait_started
    random_play 8
    wait_recorded_ticks "$WORK/run.demo" 451 60
    quit_with_escape
    local ticks=$((($(stat -c %s "$WORK/run.demo") - 44 - 21) / 22))

    watch_to_the_end "$WORK/run.demo" --record "$WORK/copy.demo"
    [ "$VERDICT" = "in sync: $ticks ticks" ] || fail "verdict: $VERDICT"
    echo "watched $ticks ticks at $(echo "scale=1; $ticks / $WATCHED_FOR" | bc) ticks a second"
    # The tick clock paces it: never faster than 60 a second, less the few
    # ticks raised during start-up and the time it took to see the start-up
    # line. Here llvmpipe could draw some 65 frames a second unpaced.
    [ "$(echo "$WATCHED_FOR >= ($ticks - 5) / 60.001 - 0.15" | bc -l)" -eq 1 ] || fail "faster than the game's pace"
    shoot_still "$WORK/last.png"
    "$REPLAY" --play "$WORK/run.demo" --png-dir "$WORK" --png-at "$ticks" >/dev/null
    compare_pictures "$WORK/last.png" "$WORK/frame-$(printf %05d "$ticks").png"
    close_with_escape 60
    [ "$STATUS" -eq 0 ] || fail "exit status $STATUS"
    cmp "$WORK/run.demo" "$WORK/copy.demo" || fail "the copy differs from the recording"
}

# An input changed, every check rewritten: the first tick that parts is named.
case_altered() {
    scripted_recording "$WORK/good.demo" 150
    start_xvfb
    local edit tick
    for edit in "clock 60" "keys 95"; do
        read -r what tick <<<"$edit"
        "$RECORDING_EDIT" "$WORK/good.demo" "$WORK/altered.demo" "$tick" "$what"
        watch_to_the_end "$WORK/altered.demo"
        grep -q "^out of sync from tick $tick of 150: " <<<"$VERDICT" || fail "$what: $VERDICT"
        close_with_escape 60
        [ "$STATUS" -eq 1 ] || fail "$what: exit status $STATUS"
    done
}

# Escape before the end stops the playback with 0 and says how far it got:
# the last tick played, which the copy recorded meanwhile holds.
case_escape_early() {
    scripted_recording "$WORK/long.demo" 900
    start_xvfb
    start_game --play "$WORK/long.demo" --record "$WORK/copy.demo"
    wait_started 30
    wait_recorded_ticks "$WORK/copy.demo" 120 60
    quit_with_escape
    local line copied
    line=$(grep -E '^stopped' "$WORK/out") || fail "$(cat "$WORK/out")"
    echo "$line"
    copied=$((($(stat -c %s "$WORK/copy.demo") - 44 - 21) / 22))
    [ "$line" = "stopped after tick $copied of 900: in sync so far" ] || fail "the copy holds $copied ticks"
    [ "$(replay_verdict "$WORK/copy.demo")" = "in sync: $copied ticks" ] || fail "the copy does not play"
}

# A recording with no tick, header alone or with its footer: its verdict
# follows the start-up line at once, as the replay gives it.
case_zero_ticks() {
    "$REPLAY" --seed 7 --ticks 0 --record "$WORK/footer.demo" >/dev/null
    head -c 44 "$WORK/footer.demo" >"$WORK/header.demo"
    start_xvfb
    local recording expected
    for recording in header footer; do
        expected=$(replay_verdict "$WORK/$recording.demo")
        watch_to_the_end "$WORK/$recording.demo"
        [ "$VERDICT" = "$expected" ] || fail "$recording: '$VERDICT', the replay's '$expected'"
        quit_with_escape
    done
}

# --timedemo plays every tick of the recording back to back, gives the
# verdict and the figures, and ends by itself with the verdict's status.
case_timedemo() {
    scripted_recording "$WORK/run.demo" 300
    start_xvfb
    start_game --play "$WORK/run.demo" --timedemo
    wait_exit 300
    cat "$WORK/out"
    [ "$STATUS" -eq 0 ] || fail "exit status $STATUS"
    grep -qx 'in sync: 300 ticks' "$WORK/out" || fail "no verdict"
    grep -Eq '^tick 300 median [0-9.]+ p95 [0-9.]+ max [0-9.]+ ms$' "$WORK/out" || fail "no figures for 300 ticks"
}

# Waits up to $2 seconds (60 by default) for the window's title to match $1.
wait_title() {
    local title deadline=$(($(monotonic_seconds) + ${2:-60}))
    until title=$(xdotool getwindowname "$(game_window)" 2>/dev/null) && grep -Eq "$1" <<<"$title"; do
        [ "$(monotonic_seconds)" -le $deadline ] || fail "the title is '$title', not '$1', within ${2:-60} s"
        sleep 0.05
    done
    echo "title: $title"
}

# Watching like a film with the keys: opened at a moment, to the end (the
# verdict), back to the start, a tenth, steps both ways, slower, playing on
# and pausing, five seconds either way; the title says where it stands.
case_film() {
    scripted_recording "$WORK/film.demo" 900
    start_xvfb
    start_game --play "$WORK/film.demo" --at 10.00s
    wait_started 30
    local at=', 1x, paused$'
    wait_title "^bitrot: tick 600 of 900, 0:10\\.00$at"
    press End
    wait_title "^bitrot: tick 900 of 900, 0:15\\.00$at"
    wait_verdict 60
    [ "$VERDICT" = "in sync: 900 ticks" ] || fail "verdict: $VERDICT"
    press Home
    wait_title "^bitrot: tick 0 of 900, 0:00\\.00$at"
    press 5
    wait_title "^bitrot: tick 450 of 900, "
    press comma
    press comma
    press period
    wait_title "^bitrot: tick 449 of 900, 0:07\\.48$at"
    press shift+comma
    press shift+comma
    wait_title "^bitrot: tick 449 of 900, 0:07\\.48, 1/4x, paused$"
    press space
    wait_title "^bitrot: tick (4[6-9][0-9]|[5-8][0-9][0-9]) of 900, [^,]*, 1/4x$"
    press k
    local paused
    paused=$(wait_title "paused$" | sed -E 's/^title: bitrot: tick ([0-9]+) .*/\1/')
    press Left
    wait_title "^bitrot: tick $((paused - 300)) of 900, [^,]*, 1/4x, paused$"
    press l
    wait_title "^bitrot: tick $paused of 900, [^,]*, 1/4x, paused$"
    [ "$(grep -c -E '^(in sync|out of sync)' "$WORK/out")" -eq 1 ] || fail "the verdict came more than once"
    quit_with_escape
}

# Each argument list with its exit status and first line, and whether the
# line saying where the options are listed follows it. No display: a list that opened the window would fail
# with the mode's message instead.
case_command_line() {
    unset DISPLAY
    scripted_recording "$WORK/good.demo" 5
    cp "$WORK/good.demo" "$WORK/damaged.demo"
    printf 'Z' | dd of="$WORK/damaged.demo" bs=1 seek=70 conv=notrunc 2>/dev/null
    "$REPLAY" --world 5 --ticks 5 --keys "$WORK/keys.txt" --record "$WORK/world5.demo" >/dev/null
    local usage='^usage: bitrot \[--record FILE\] \[--world N . --daily\] \[--play FILE \[--at MOMENT\]\] \[--help\] \[--version\]$'
    local hint='^bitrot --help lists the options$'
    local row args expected_status expected_line then_hint status output failures=0
    while IFS='|' read -r args expected_status expected_line then_hint; do
        [ -n "$args" ] || continue
        status=0
        # shellcheck disable=SC2086
        output=$(cd "$WORK" && "$BITROT" $args 2>&1) || status=$?
        row="bitrot $args: $status, '$(head -n1 <<<"$output")'"
        if [ "$status" -ne "$expected_status" ] || ! head -n1 <<<"$output" | grep -Eq "$expected_line"; then
            echo "FAILED $row"
            failures=$((failures + 1))
        elif [ "$(sed -n 2p <<<"$output" | grep -Ec "$hint")" -ne "${then_hint:-0}" ]; then
            echo "FAILED $row: where the options are listed should$([ "${then_hint:-0}" -eq 1 ] || echo " not") follow"
            failures=$((failures + 1))
        else
            echo "ok $row"
        fi
    done <<EOF_TABLE
--version|0|^bitrot ${VERSION//./\\.}$
--help|0|$usage
--help --version|0|$usage
-h|0|$usage
--version extra|2|^bitrot: unexpected argument 'extra'$|1
--help --world 5|2|^bitrot: '--world' goes with no --help$|1
--record=|2|^bitrot: --record: missing value$|1
--world=5 --daily|2|^bitrot: --world and --daily: one world at a time$|1
--world=abc|2|^bitrot: --world: 'abc' is not a whole number from 0 to 4294967295$|1
--play=good.demo --at=13.47|2|^bitrot: --at: tick 808 is past the recording's end \(5 ticks\)$|1
--bogus|2|^bitrot: unknown option '--bogus'$|1
-x|2|^bitrot: unknown option '-x'$|1
--version --bogus|2|^bitrot: unknown option '--bogus'$|1
--play|2|^bitrot: --play: missing value$|1
--record|2|^bitrot: --record: missing value$|1
--play --record x.demo|2|^bitrot: --play: missing value$|1
--play good.demo --play good.demo|2|^bitrot: --play: given twice$|1
good.demo damaged.demo|2|^bitrot: unexpected argument 'damaged.demo'$|1
--play good.demo extra|2|^bitrot: unexpected argument 'extra'$|1
--timedemo|2|^bitrot: --timedemo: needs a recording to play \(--play FILE\)$|1
--world|2|^bitrot: --world: missing value$|1
--world -1|2|^bitrot: --world: '-1' is not a whole number from 0 to 4294967295$|1
--world 4294967296|2|^bitrot: --world: '4294967296' is not a whole number from 0 to 4294967295$|1
--world 1e3|2|^bitrot: --world: '1e3' is not a whole number from 0 to 4294967295$|1
--world abc|2|^bitrot: --world: 'abc' is not a whole number from 0 to 4294967295$|1
--world 5 --world 6|2|^bitrot: --world: given twice$|1
--world 5 --daily|2|^bitrot: --world and --daily: one world at a time$|1
--world 5 --play good.demo|2|^bitrot: --world: a recording plays the world it names; it goes with no --play$|1
--daily good.demo|2|^bitrot: --daily: a recording plays the world it names; it goes with no --play$|1
--fullscreen --record x.demo --timedemo|2|^bitrot: --timedemo: needs a recording to play|1
--fullscreen good.demo extra|2|^bitrot: unexpected argument 'extra'$|1
--integer-scale damaged.demo|2|^bitrot: cannot play 'damaged.demo': tick 2 is corrupted$
--play no-such.demo|2|^bitrot: cannot play 'no-such.demo': cannot read it: No such file or directory$
damaged.demo|2|^bitrot: cannot play 'damaged.demo': tick 2 is corrupted$
--play damaged.demo --record copy.demo|2|^bitrot: cannot play 'damaged.demo': tick 2 is corrupted$
--record no-such-dir/run.demo|2|^bitrot: --record: cannot write 'no-such-dir/run.demo': No such file or directory$
--play good.demo --record no-such-dir/run.demo|2|^bitrot: --record: cannot write 'no-such-dir/run.demo'
--play good.demo --at 6|2|^bitrot: --at: tick 6 is past the recording's end \(5 ticks\)$|1
--play good.demo --at 12.40s|2|^bitrot: --at: tick 744 is past the recording's end \(5 ticks\)$|1
--play good.demo --at -1|2|^bitrot: --at: '-1' is neither a tick \(744\) nor a time \(12\.40s or 12\.40\)$|1
--play good.demo --at 1.5|2|^bitrot: --at: tick 90 is past the recording's end|1
--play good.demo --at 1.2.3|2|^bitrot: --at: '1.2.3' is neither a tick|1
--play good.demo --at 0.0001s|2|^bitrot: --at: '0.0001s' is neither a tick|1
--play good.demo --at|2|^bitrot: --at: missing value$|1
--at 3|2|^bitrot: --at: needs a recording to play \(--play FILE\)$|1
--play good.demo --at 3 --timedemo|2|^bitrot: --at and --timedemo: the timedemo plays the whole recording$|1
--play good.demo --at 1 --record copy.demo|2|^bitrot: --at and --record: a copy is made of the whole recording, played straight$|1
--ghost|2|^bitrot: --ghost: missing value$|1
--world 6 --ghost world5.demo|2|^bitrot: --ghost: world5.demo is a run of world 5, not of world 6$
--daily --ghost good.demo|2|^bitrot: --ghost: good.demo is not a run of a world \(--world N or --daily\)$
--ghost damaged.demo --record copy.demo|2|^bitrot: --ghost: cannot play 'damaged.demo': tick 2 is corrupted$
--play good.demo --ghost world5.demo|2|^bitrot: --ghost: the recording played is not a run of a world, so no ghost can race it$
EOF_TABLE
    [ "$failures" -eq 0 ] || fail "$failures argument lists"
    [ ! -e "$WORK/copy.demo" ] || fail "a recording was started for a file that cannot be played"
}

"case_$CASE"
echo "PASS: $CASE"
