#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Refuses a call from a library into one above it: the arguments are the static libraries of
# the program from the top layer to the bottom one (the order they are linked in). Each may
# call only those after it; a symbol that one of them leaves undefined and that only a library
# before it defines is a cycle between the layers, which a link taken as it comes could hide
# (an object of the upper library already pulled in answers it). Prints each such call and
# exits 1.
set -eu
NM=${NM:-nm}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
i=0
for lib in "$@"; do
    i=$((i + 1))
    "$NM" -g -P --defined-only "$lib" 2>/dev/null | awk 'NF >= 2 && $1 !~ /:$/ {print $1}' | sort -u >"$work/$i.def"
    "$NM" -g -P -u "$lib" 2>/dev/null | awk 'NF >= 2 && $1 !~ /:$/ {print $1}' | sort -u >"$work/$i.undef"
done
n=$i
status=0
i=0
for lib in "$@"; do
    i=$((i + 1))
    # What the library needs from outside itself and that no library below it defines.
    comm -23 "$work/$i.undef" "$work/$i.def" >"$work/need"
    j=$i
    while [ "$j" -lt "$n" ]; do
        j=$((j + 1))
        comm -23 "$work/need" "$work/$j.def" >"$work/rest"
        mv "$work/rest" "$work/need"
    done
    j=0
    for upper in "$@"; do
        j=$((j + 1))
        [ "$j" -lt "$i" ] || break
        comm -12 "$work/need" "$work/$j.def" | while read -r symbol; do
            echo "$(basename "$lib") calls $symbol of $(basename "$upper"), a layer above it" >&2
        done
        if [ -n "$(comm -12 "$work/need" "$work/$j.def")" ]; then status=1; fi
    done
done
exit $status
