#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Refuses a call from a library into one above it: the arguments are the static libraries of
# the program from the top layer to the bottom one (the order they are linked in). Each may
# call only those after it; a symbol that one of them leaves undefined and that only a library
# before it defines is a cycle between the layers, which a link taken as it comes could hide
# (an object of the upper library already pulled in answers it). Prints each such call and
# exits 1.
#
# After "--", the source folder and the layers' folders in the same order, one argument a
# layer (its folders separated by ':', relative to the source folder): a product source
# (*.cpp, *.h; not *_test.cpp) of a layer that includes a header of a layer above it is
# refused as well, for an inline function or a record calls upwards without a symbol.
set -eu
NM=${NM:-nm}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
libs=""
folders_given=0
for arg in "$@"; do
    shift
    if [ "$arg" = "--" ]; then
        folders_given=1
        break
    fi
    libs="$libs $arg"
done
sources=""
if [ "$folders_given" -eq 1 ]; then
    sources=$1
    shift
fi
# What is left are the layers' folders; the libraries come back as the arguments.
layer_folders=""
for folders in "$@"; do layer_folders="$layer_folders $folders"; done
# shellcheck disable=SC2086
set -- $libs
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
if [ -n "$sources" ]; then
    # The include prefixes of each layer: "platform/X/" and, for platform/X, "X/" as well.
    i=0
    for folders in $layer_folders; do
        i=$((i + 1))
        : >"$work/$i.prefix"
        for f in $(echo "$folders" | tr ':' ' '); do
            echo "$f/" >>"$work/$i.prefix"
            case "$f" in platform/*) echo "${f#platform/}/" >>"$work/$i.prefix" ;; esac
        done
    done
    i=0
    for folders in $layer_folders; do
        i=$((i + 1))
        j=0
        : >"$work/above"
        while [ "$j" -lt $((i - 1)) ]; do
            j=$((j + 1))
            cat "$work/$j.prefix" >>"$work/above"
        done
        [ -s "$work/above" ] || continue
        for f in $(echo "$folders" | tr ':' ' '); do
            find "$sources/$f" -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.h' \) ! -name '*_test.cpp' | sort >"$work/files"
            while read -r file; do
                sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file" >"$work/includes"
                while read -r prefix; do
                    grep "^$prefix" "$work/includes" | while read -r header; do
                        echo "${file#"$sources"/} includes $header, a layer above it" >&2
                    done
                    if grep -q "^$prefix" "$work/includes"; then status=1; fi
                done <"$work/above"
            done <"$work/files"
        done
    done
fi
exit $status
