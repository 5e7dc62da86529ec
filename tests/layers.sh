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
echo "core needs from outside: $(needed core | c++filt | grep -v -E '^(_Z[^N]|__|std::|operator|_Unwind)' | tr '\n' ' ')"
exit $status
