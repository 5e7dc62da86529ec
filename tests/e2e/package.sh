#!/usr/bin/env bash
# Builds the Debian package, installs it into this machine, plays the
# installed game until its diagnostic line, quits it and removes the package.
#   package.sh BUILD_DIR
BUILD=$1
source "$(dirname "$0")/lib.sh"
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: installing a package needs root"
    exit 77
fi

remove_package() { dpkg -r bitrot >/dev/null 2>&1 || true; }
trap 'remove_package; cleanup' EXIT

(cd "$WORK" && cpack --config "$BUILD/CPackConfig.cmake" -G DEB >"$WORK/cpack.log") || fail "cpack: $(cat "$WORK/cpack.log")"
deb=$(ls "$WORK"/bitrot_*.deb)
echo "built $(basename "$deb")"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for p in liballegro4.4 liballeggl4.4 libgl1 x11-utils; do
    grep -qw "$p" <<<"$depends" || fail "Depends does not name $p"
done
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/bitrot ./usr/share/applications/bitrot.desktop ./usr/share/icons/hicolor/256x256/apps/bitrot.png; do
    grep -q " $f\$" <<<"$contents" || fail "the package lacks $f"
done

dpkg -i "$deb" >"$WORK/dpkg.log" 2>&1 || fail "dpkg -i: $(cat "$WORK/dpkg.log")"
BITROT=/usr/bin/bitrot
start_xvfb
start_game
wait_started
quit_with_escape
remove_package
[ ! -e /usr/bin/bitrot ] || fail "the game is still installed after removal"
echo "PASS: package"
