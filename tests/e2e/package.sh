#!/usr/bin/env bash
# Builds the Debian packages (or takes the game's named, and the server's
# beside it), checks them with lintian and the game's AppStream metadata
# with appstreamcli, installs them into this machine, starts the installed
# game as its desktop entry says until its diagnostic line, quits it, starts
# the installed server as its systemd unit says until it answers, and
# removes the packages.
#   package.sh BUILD_DIR [PACKAGE]
BUILD=$1
PACKAGE=${2:-}
source "$(dirname "$0")/lib.sh"
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: installing a package needs root"
    exit 77
fi

remove_package() { dpkg -r bitrot bitrot-server >/dev/null 2>&1 || true; }
trap 'remove_package; cleanup' EXIT

if [ -n "$PACKAGE" ]; then
    [ -f "$PACKAGE" ] || { echo "SKIP: no package $PACKAGE (no release was made)"; exit 77; }
    deb=$PACKAGE
else
    (cd "$WORK" && cpack --config "$BUILD/CPackConfig.cmake" -G DEB >"$WORK/cpack.log") || fail "cpack: $(cat "$WORK/cpack.log")"
    deb=$(ls "$WORK"/bitrot_*.deb)
fi
echo "built $(basename "$deb")"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for p in liballegro4.4 liballeggl4.4 libgl1 x11-utils; do
    grep -qw "$p" <<<"$depends" || fail "Depends does not name $p"
done
contents=$(dpkg-deb -c "$deb")
for f in ./usr/games/bitrot ./usr/share/applications/bitrot.desktop ./usr/share/icons/hicolor/256x256/apps/bitrot.png \
    ./usr/share/man/man6/bitrot.6.gz ./usr/share/doc/bitrot/copyright ./usr/share/doc/bitrot/changelog.Debian.gz ./usr/share/metainfo/invalid.bitrot.bitrot.metainfo.xml; do
    grep -q " $f\$" <<<"$contents" || fail "the package lacks $f"
done
lintian --allow-root "$deb" >"$WORK/lintian.log" 2>&1 || true
[ ! -s "$WORK/lintian.log" ] || fail "lintian: $(cat "$WORK/lintian.log")"

dpkg -i "$deb" >"$WORK/dpkg.log" 2>&1 || fail "dpkg -i: $(cat "$WORK/dpkg.log")"
entry=/usr/share/applications/bitrot.desktop
desktop-file-validate "$entry" || fail "the desktop entry does not validate"
# No errors, no warnings; the id's .invalid domain is worth only a remark.
appstreamcli validate --no-net --explain /usr/share/metainfo/invalid.bitrot.bitrot.metainfo.xml >"$WORK/appstream.log" 2>&1 ||
    fail "appstreamcli: $(cat "$WORK/appstream.log")"
! grep -E "^[EW]:" "$WORK/appstream.log" || fail "appstreamcli: $(cat "$WORK/appstream.log")"
zcat /usr/share/man/man6/bitrot.6.gz | grep -q "^bitrot \\\\- " || fail "the manual page has no NAME line"
# A desktop session's search path, as Debian sets it for users.
BITROT=$(PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games command -v "$(sed -n 's/^Exec=//p' "$entry")")
[ "$BITROT" = /usr/games/bitrot ] || fail "the desktop entry starts '$BITROT'"
start_xvfb
start_game
wait_started
quit_with_escape

server_deb=$(ls "$(dirname "$deb")"/bitrot-server_*.deb 2>/dev/null || true)
[ -n "$server_deb" ] || fail "no bitrot-server package beside $(basename "$deb")"
echo "built $(basename "$server_deb")"
contents=$(dpkg-deb -c "$server_deb")
for f in ./usr/bin/bitrot-server ./usr/share/man/man8/bitrot-server.8.gz ./lib/systemd/system/bitrot-server.service \
    ./usr/share/doc/bitrot-server/copyright ./usr/share/doc/bitrot-server/examples/nginx-bitrot.conf; do
    grep -q " $f\$" <<<"$contents" || fail "the server's package lacks $f"
done
lintian --allow-root "$server_deb" >"$WORK/lintian.log" 2>&1 || true
[ ! -s "$WORK/lintian.log" ] || fail "lintian: $(cat "$WORK/lintian.log")"
dpkg -i "$server_deb" >"$WORK/dpkg.log" 2>&1 || fail "dpkg -i: $(cat "$WORK/dpkg.log")"
unit=/lib/systemd/system/bitrot-server.service
systemd-analyze verify --man=no "$unit" >"$WORK/unit.log" 2>&1 || fail "the unit: $(cat "$WORK/unit.log")"
zcat /usr/share/man/man8/bitrot-server.8.gz | grep -q "^bitrot-server \\\\- " || fail "the server's manual page has no NAME line"
# The unit's command, on a port and in a folder of the test's own.
command=$(sed -n 's/^ExecStart=//p' "$unit" | sed 's/--port [0-9]*/--port 0/; s|--data [^ ]*|--data '"$WORK"'/runs|')
$command >"$WORK/server.out" 2>"$WORK/server.err" &
server=$!
for _ in $(seq 300); do
    port=$(sed -n 's|^bitrot-server: serving http://127.0.0.1:\([0-9]*\)/$|\1|p' "$WORK/server.out")
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || fail "the installed server did not start: $(cat "$WORK/server.err")"
answer=$(curl -s "http://127.0.0.1:$port/api/site")
kill "$server"; wait "$server" || true
grep -q '"runs_site":true' <<<"$answer" || fail "the installed server answers '$answer'"
echo "the installed server answered on port $port"
remove_package
[ ! -e /usr/games/bitrot ] || fail "the game is still installed after removal"
[ ! -e /usr/bin/bitrot-server ] || fail "the server is still installed after removal"
echo "PASS: package"
