#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Makes cmake/startup-functions.txt (the program's) and cmake/startup-functions-gtk.txt (the
# gtk module's) again from a build of the application (default build/):
# the program's functions that run, under callgrind, in a console `show`, a console extension
# of the demo machine's drive 1 and a window up to its first map (bench/map-hook.c ends it
# there, on Xvfb), on the demo machine. Needs
# valgrind and Xvfb (bench/run installs both).
#
#   cmake/startup-functions.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(cd "${1:-build}" && pwd)
app=$build/CapacityExtender.app/Contents/MacOS/CapacityExtender
scratch=$(mktemp -d /tmp/capx-startup.XXXXXX)
xvfb_pid=
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
"$build/capx-machine" demo "$scratch/demo" >/dev/null
# shellcheck disable=SC2046
cc -O2 -shared -fPIC -o "$scratch/map-hook.so" bench/map-hook.c $(pkg-config --cflags --libs gtk+-3.0)
exec 3>"$scratch/display"
Xvfb -displayfd 3 -nolisten tcp -extension GLX -screen 0 1280x1024x24 >/dev/null 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.05; done
env=(CAPX_MACHINE="$scratch/demo/machine.plist" XDG_STATE_HOME="$scratch/state" HOME="$scratch")
grind=(valgrind -q --tool=callgrind --demangle=no)
echo show | env "${env[@]}" "${grind[@]}" --callgrind-out-file="$scratch/console.out" "$app" >/dev/null
printf 'select 3\nextend\n' | env "${env[@]}" "${grind[@]}" --callgrind-out-file="$scratch/extend.out" "$app" >/dev/null
env "${env[@]}" DISPLAY=":$(cat "$scratch/display")" GTK_MODULES="$scratch/map-hook.so" NO_AT_BRIDGE=1 CAPX_UI=gtk \
    "${grind[@]}" --callgrind-out-file="$scratch/window.out" "$app" >/dev/null 2>&1 || true
[ -s "$scratch/window.out" ] || { echo "the window did not run under callgrind" >&2; exit 1; }
# The functions of file $1 of the bundle that have a cost in the runs $2...: callgrind names
# each object (ob=) and function (fn=) once in full, then by its number alone.
functions() {
    local file=$1
    shift
    awk -v file="$file" '
    function name(s) { sub(/^\([0-9]+\) ?/, "", s); return s }
    FNR == 1 { delete obs; delete fns; ob = "" }
    /^ob=/ || /^cob=/ { k = $0; sub(/^c?ob=/, "", k); id = k; sub(/\).*/, "", id); n = name(k); if (n != "") obs[id] = n
                        if (/^ob=/) ob = obs[id] }
    /^fn=/ || /^cfn=/ { k = $0; sub(/^c?fn=/, "", k); id = k; sub(/\).*/, "", id); n = name(k); if (n != "") fns[id] = n
                        if (/^fn=/ && ob == file) { f = fns[id]; sub(/\047[0-9]+$/, "", f); print f } }
    ' "$@" | { grep -E '^[A-Za-z_][A-Za-z0-9_.$]*$' || true; } | sort -u
}
# write LIST FILE: the list's comment lines, then the functions of FILE: those only the window
# runs, those it shares with the console, those of the console alone (its `show`, then the
# extension), so that each run finds its functions side by side.
write() {
    local list=$root/cmake/$1 found
    functions "$2" "$scratch/window.out" >"$scratch/w"
    functions "$2" "$scratch/console.out" "$scratch/extend.out" >"$scratch/c"
    functions "$2" "$scratch/console.out" >"$scratch/s"
    found=$(comm -23 "$scratch/w" "$scratch/c"; comm -12 "$scratch/w" "$scratch/c"
            comm -13 "$scratch/w" "$scratch/s"; comm -13 "$scratch/w" "$scratch/c" | comm -23 - "$scratch/s")
    # What callgrind cannot see run: the SHA-256 blocks in the processor's own instructions
    # (valgrind's processor has none, so the extension runs the portable blocks there).
    native=$(nm --defined-only "$2" | awk '$3 ~ /Processor(Blocks|Lanes)/ {print $3}' | sort -u)
    if [ -n "$native" ]; then found=$(printf '%s\n%s\n' "$found" "$native" | awk '!seen[$0]++'); fi
    { sed -n '1,/^# Made by/p' "$list"; printf '%s\n' "$found"; } >"$scratch/list"
    mv "$scratch/list" "$list"
    echo "cmake/$1: $(printf '%s\n' "$found" | wc -l) functions"
}
write startup-functions.txt "$app"
write startup-functions-gtk.txt "$(cd "$build/CapacityExtender.app/Contents/PlugIns" && pwd)/capx-gtk.so"
