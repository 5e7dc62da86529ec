#!/usr/bin/env bash
# Builds the Debian package (or takes the one named), checks it with lintian
# and its AppStream metadata with appstreamcli, installs it into this
# machine, starts the installed game as its desktop entry says until its
# diagnostic line, quits it and removes the package.
#   package.sh BUILD_DIR [PACKAGE]
BUILD=$1
PACKAGE=${2:-}
source "$(dirname "$0")/lib.sh"
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: installing a package needs root"
    exit 77
fi

remove_package() { dpkg -r bitrot >/dev/null 2>&1 || true; }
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
remove_package
[ ! -e /usr/games/bitrot ] || fail "the game is still installed after removal"
echo "PASS: package"
