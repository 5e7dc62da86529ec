#!/usr/bin/env bash
# Each layer's library may leave undefined only the C/C++ runtime and its own
# seam: no symbol it needs may be defined by a layer above it.
#   layers.sh LIBDIR   (the build's src/ folder)
set -euo pipefail
lib=$1
defined() { nm --defined-only -g "$lib/libbitrot_$1.a" 2>/dev/null | awk 'NF == 3 { print $3 }' | sort -u; }
needed() {
    comm -23 <(nm -u "$lib/libbitrot_$1.a" | awk 'NF == 2 { print $2 }' | sort -u) <(defined "$1")
}
status=0
check() {
    local layer=$1 above
    shift
    for above in "$@"; do
        local wrong
        wrong=$(comm -12 <(needed "$layer") <(defined "$above") | c++filt)
        if [ -n "$wrong" ]; then
            echo "FAIL: $layer calls up into $above: $wrong"
            status=1
        fi
    done
}
check core render sound demo game
check render sound demo game
check sound core render demo game
check demo render sound game
# The runs server's parts: the log and the metrics need none of the others,
# the runs logic none but them, and the store, the verifier and the HTTP
# edge need none of each other.
if [ -f "$lib/libbitrot_server_runs.a" ]; then
    check server_telemetry server_runs server_store server_verifier server_http server_config
    check server_runs server_store server_verifier server_http server_config
    check server_store server_verifier server_http server_config
    check server_verifier server_store server_http server_config
    check server_http server_store server_verifier server_config
    check verify server_runs server_store server_verifier server_http
fi
# Nor may a lower layer's header declare an interface that a higher one
# fills (a class with virtual functions, a callback kept or passed), beyond
# its seam and the interfaces HACKING.md lists.
src=$(cd "$(dirname "$0")/../src" && pwd)
listed=$(sed -n 's/^| `\([A-Za-z_]*\)` | `[a-z]*\/[a-z_]*\.h` |.*/\1/p' "$src/../HACKING.md")
for header in "$src"/{core,render,sound,demo,game,verify}/*.h; do
    [ "$(basename "$header")" = seam.h ] && continue
    # The class or alias each virtual function or callback is declared in or as.
    found=$(awk '
        /^[[:space:]]*\/\// { next }
        /^(class|struct) [A-Za-z_]+/ { name = $2; sub(/[^A-Za-z_].*/, "", name) }
        /^};/ { name = "" }
        /^using [A-Za-z_]+ =/ { alias = $2 }
        /virtual / { print name }
        /std::function|\(\*/ {
            if (/^using /) print alias
            else if (name != "") print name
            else if (match($0, /[A-Za-z_]+\(/)) print substr($0, RSTART, RLENGTH - 1)
        }
    ' "$header" | sort -u)
    for name in $found; do
        if ! grep -qx "$name" <<<"$listed"; then
            echo "FAIL: ${header#"$src"/} declares an interface a higher layer fills (${name}), which HACKING.md does not list"
            status=1
        fi
    done
done
echo "core needs from outside: $(needed core | c++filt | grep -v -E '^(_Z[^N]|__|std::|operator|_Unwind)' | tr '\n' ' ')"
exit $status
