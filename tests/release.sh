#!/usr/bin/env bash
# The release: scripts/release run in a clone of the commit at another path,
# and what it made.
#   release.sh CASE SOURCE_DIR BUILD_DIR VERSION
# make          the clone and its release, in BUILD_DIR/release (kept for the other cases)
# reproducible  the same five files again from the suite's own builds of the
#               commit (other folders, another time), byte for byte
# contents      SHA256SUMS checks, each zip unpacks into one folder, RELEASE.txt
# version       every place the version reaches says the project's
# source        the source archive builds with tests off
set -euo pipefail
CASE=$1 SOURCE=$2 BUILD=$3 VERSION=$4
RELEASE=$BUILD/release
# A folder whose path holds a space, as a player's home folder may.
CLONE="$RELEASE/else where/bitrot"
DIST=$CLONE/dist
WORK=$(mktemp -d "${TMPDIR:-/tmp}/bitrot-release.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
files=("bitrot_${VERSION}-1_amd64.deb" "bitrot-server_${VERSION}-1_amd64.deb" "bitrot-$VERSION-win64.zip"
    "bitrot-$VERSION-web.zip" "bitrot-$VERSION.tar.gz")

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

case_make() {
    local changes
    changes=$(git -C "$SOURCE" status --porcelain)
    if [ -n "$changes" ]; then
        echo "SKIP: a release is of a commit, and the work tree has uncommitted changes"
        exit 77
    fi
    # The release builds the Windows game, from Allegro's source.
    if [ -z "${BITROT_ALLEGRO4_SOURCE:-}" ] &&
        ! timeout 20 git ls-remote https://github.com/liballeg/allegro5.git 4.4.3.1 >/dev/null 2>&1; then
        echo "SKIP: Allegro's repository cannot be reached and BITROT_ALLEGRO4_SOURCE names no archive"
        exit 77
    fi
    rm -rf "$RELEASE"
    mkdir -p "$(dirname "$CLONE")"
    git clone -q "$SOURCE" "$CLONE"
    git -C "$CLONE" checkout -q --detach "$(git -C "$SOURCE" rev-parse HEAD)"
    local started=$SECONDS
    (cd "$CLONE" && scripts/release) || fail "scripts/release failed"
    echo "the release took $((SECONDS - started)) s"
    for f in "${files[@]}" SHA256SUMS RELEASE.txt; do
        [ -s "$DIST/$f" ] || fail "dist/ lacks $f"
    done
}

# The same files from the suite's builds: the game built in BUILD_DIR, the
# exe in build-win64/, the site in build-web/, made into the release's files
# by the release's own recipes.
case_reproducible() {
    local ours=$WORK/suite
    mkdir -p "$ours"
    export SOURCE_DATE_EPOCH
    SOURCE_DATE_EPOCH=$(git -C "$SOURCE" log -1 --format=%ct)
    (cd "$ours" && cpack --config "$BUILD/CPackConfig.cmake" -G DEB >/dev/null) || fail "cpack"
    cmake -DEXE="$SOURCE/build-win64/bitrot.exe" -DSOURCE="$SOURCE" -DVERSION="$VERSION" -DSTAGE="$WORK/win64-stage" \
        -DZIP="$ours/bitrot-$VERSION-win64.zip" -DPYTHON=/usr/bin/python3 -P "$SOURCE/cmake/MakeWindowsZip.cmake"
    "$SOURCE/tools/reproducible-zip" "$ours/bitrot-$VERSION-web.zip" "$SOURCE/build-web-cmake/web-stage" "bitrot-$VERSION-web"
    git -C "$SOURCE" -c tar.umask=0022 archive --format=tar --prefix="bitrot-$VERSION/" HEAD | gzip -9n >"$ours/bitrot-$VERSION.tar.gz"
    (cd "$ours" && sha256sum "${files[@]}") >"$WORK/SHA256SUMS.suite"
    echo "the release's, in $CLONE:"
    cat "$DIST/SHA256SUMS"
    echo "the suite's builds', in $SOURCE:"
    cat "$WORK/SHA256SUMS.suite"
    local differ=()
    for f in "${files[@]}"; do
        cmp -s "$DIST/$f" "$ours/$f" || differ+=("$f")
    done
    if [ ${#differ[@]} -gt 0 ]; then
        for f in "${differ[@]}"; do
            if command -v diffoscope >/dev/null; then
                diffoscope --text - --max-text-report-size 20000 "$DIST/$f" "$ours/$f" || true
            fi
        done
        fail "not the same bytes: ${differ[*]}"
    fi
}

case_contents() {
    (cd "$DIST" && sha256sum -c SHA256SUMS) || fail "SHA256SUMS does not check"
    local zip folders
    for zip in "bitrot-$VERSION-win64" "bitrot-$VERSION-web"; do
        folders=$(unzip -Z1 "$DIST/$zip.zip" | cut -d/ -f1 | sort -u)
        [ "$folders" = "$zip" ] || fail "$zip.zip does not unpack into one folder $zip/: $folders"
    done
    # (Listed first: grep -q leaves a pipe early, and pipefail would call that a failure.)
    local listing
    listing=$(unzip -Z1 "$DIST/bitrot-$VERSION-win64.zip")
    grep -qx "bitrot-$VERSION-win64/bitrot.exe" <<<"$listing" || fail "no bitrot.exe"
    listing=$(unzip -Z1 "$DIST/bitrot-$VERSION-web.zip")
    for f in index.html bitrot.js bitrot.wasm sw.js manifest.webmanifest; do
        grep -qx "bitrot-$VERSION-web/$f" <<<"$listing" || fail "the web zip lacks $f"
    done
    folders=$(tar tzf "$DIST/bitrot-$VERSION.tar.gz" | cut -d/ -f1 | sort -u)
    [ "$folders" = "bitrot-$VERSION" ] || fail "the source archive does not unpack into bitrot-$VERSION/: $folders"
    # The source archive is the commit's files, no more, no fewer.
    diff <(tar tzf "$DIST/bitrot-$VERSION.tar.gz" | grep -v '/$' | sed "s|^bitrot-$VERSION/||" | sort) \
        <(git -C "$CLONE" ls-files | sort) || fail "the source archive is not the commit's files"
    grep -qx "commit $(git -C "$CLONE" rev-parse HEAD)" "$DIST/RELEASE.txt" || fail "RELEASE.txt does not name the commit"
    cat "$DIST/RELEASE.txt"
}

# Each place the version reaches, against the project's.
case_version() {
    local seen=()
    check() {  # what, found, expected
        seen+=("$1: $2")
        [ "$2" = "$3" ] || fail "$1 says '$2', not '$3'"
    }
    local deb=$DIST/bitrot_${VERSION}-1_amd64.deb
    dpkg-deb -x "$deb" "$WORK/deb"
    check "the package" "$(dpkg-deb -f "$deb" Version)" "$VERSION-1"
    check "bitrot --version" "$("$WORK/deb/usr/games/bitrot" --version)" "bitrot $VERSION"
    check "the manual page" "$(zcat "$WORK/deb/usr/share/man/man6/bitrot.6.gz" | sed -n 's/^\.TH BITROT 6 "[^"]*" "\([^"]*\)".*/\1/p')" \
        "bitrot $VERSION"
    check "the changelog" "$(zcat "$WORK/deb/usr/share/doc/bitrot/changelog.Debian.gz" | sed -n '1s/^bitrot (\([^)]*\)).*/\1/p')" \
        "$VERSION-1"
    local server_deb=$DIST/bitrot-server_${VERSION}-1_amd64.deb
    dpkg-deb -x "$server_deb" "$WORK/server-deb"
    check "the server's package" "$(dpkg-deb -f "$server_deb" Version)" "$VERSION-1"
    check "bitrot-server --version" "$("$WORK/server-deb/usr/bin/bitrot-server" --version)" "bitrot-server $VERSION"
    check "the server's manual page" "$(zcat "$WORK/server-deb/usr/share/man/man8/bitrot-server.8.gz" |
        sed -n 's/^\.TH BITROT-SERVER 8 "[^"]*" "\([^"]*\)".*/\1/p')" "bitrot $VERSION"
    check "the server's page title" "$(sed -n 's|.*<title>\(.*\)</title>.*|\1|p' \
        "$WORK/server-deb/usr/share/bitrot-server/site/index.html")" "bitrot $VERSION"
    check "the AppStream release" "$(grep -m1 -o '<release version="[^"]*"' \
        "$WORK/deb/usr/share/metainfo/invalid.bitrot.bitrot.metainfo.xml" | cut -d'"' -f2)" "$VERSION"
    unzip -q "$DIST/bitrot-$VERSION-win64.zip" -d "$WORK/win64"
    local rc
    rc=$(x86_64-w64-mingw32-windres -i "$WORK/win64/bitrot-$VERSION-win64/bitrot.exe" -O rc | tr -d '\0')
    check "the exe's FileVersion" "$(sed -n 's/.*VALUE "FileVersion", "\([^"]*\)".*/\1/p' <<<"$rc")" "$VERSION"
    check "the exe's ProductVersion" "$(sed -n 's/.*VALUE "ProductVersion", "\([^"]*\)".*/\1/p' <<<"$rc")" "$VERSION"
    unzip -q "$DIST/bitrot-$VERSION-web.zip" -d "$WORK/web"
    check "the page's title" "$(sed -n 's|.*<title>\(.*\)</title>.*|\1|p' "$WORK/web/bitrot-$VERSION-web/index.html")" \
        "bitrot $VERSION"
    check "RELEASE.txt" "$(head -1 "$DIST/RELEASE.txt")" "bitrot $VERSION"
    printf '%s\n' "${seen[@]}"
}

case_source() {
    tar xzf "$DIST/bitrot-$VERSION.tar.gz" -C "$WORK"
    cmake -S "$WORK/bitrot-$VERSION" -B "$WORK/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null ||
        fail "the source archive does not configure"
    cmake --build "$WORK/build" -j"$(nproc)" >"$WORK/build.log" 2>&1 || fail "the source archive does not build: $(tail "$WORK/build.log")"
    local said
    said=$("$WORK/build/src/bitrot" --version)
    echo "built from the archive: $said"
    [ "$said" = "bitrot $VERSION" ] || fail "its game says '$said'"
}

if [ "$CASE" != make ] && [ ! -s "$DIST/SHA256SUMS" ]; then
    echo "SKIP: no release was made (release.make)"
    exit 77
fi
"case_$CASE"
echo "PASS: release $CASE"
