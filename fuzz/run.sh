#!/usr/bin/env bash
# Runs the fuzz targets of a CAPX_FUZZ build over their seed corpora, all at once, and prints
# for each target its runs, its coverage (cov: and ft: of libFuzzer's last report) and its
# findings. Exits 1 when any target finds something (a crash, a broken invariant, a timeout).
#
#   fuzz/run.sh BUILD-DIR runs N [TARGET...]        N runs per target (at most 90 seconds each)
#   fuzz/run.sh BUILD-DIR runs default [TARGET...]  each target's own count (./test)
#   fuzz/run.sh BUILD-DIR seconds N [TARGET...]     N seconds per target
#
# The seed corpora in fuzz/corpus/ are only read; what the fuzzers add goes to
# BUILD-DIR/fuzz-work/<target>/, with each finding's input in its findings/ folder.
set -uo pipefail
if [ $# -lt 3 ] || { [ "$2" != runs ] && [ "$2" != seconds ]; }; then
    echo "usage: $0 BUILD-DIR runs|seconds N [TARGET...]" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
mode=$2
amount=$3
shift 3
src=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(map_operations machine_description nib info_plist strings hfs_header host_sysfs host_mountinfo)

max_len() {
    case $1 in
        map_operations) echo 32781 ;;
        strings) echo 8192 ;;
        host_sysfs) echo 4096 ;;
        host_mountinfo) echo 8192 ;;
        *) echo 65536 ;;
    esac
}

# Runs that take each target well under a minute of one core, all targets at once (measured
# with the machine shared: the map operations hash every backup the driver makes).
default_runs() {
    case $1 in
        map_operations) echo 10000 ;;
        strings) echo 5000 ;;
        host_sysfs) echo 15000 ;;
        machine_description | nib) echo 25000 ;;
        info_plist) echo 50000 ;;
        host_mountinfo) echo 80000 ;;
        hfs_header) echo 200000 ;;
        *) echo 10000 ;;
    esac
}

dictionary() {
    case $1 in
        machine_description | nib | info_plist) echo "$src/dict/plist.dict" ;;
        *) [ -f "$src/dict/$1.dict" ] && echo "$src/dict/$1.dict" ;;
    esac
}

work=$build/fuzz-work
rm -rf "$work"
for t in "${targets[@]}"; do
    exe=$build/fuzz/fuzz_$t
    if [ ! -x "$exe" ]; then
        echo "$exe is missing: build $build first" >&2
        exit 2
    fi
    mkdir -p "$work/$t/new" "$work/$t/findings"
    opts=(-detect_leaks=0 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -max_len="$(max_len "$t")"
          -artifact_prefix="$work/$t/findings/")
    dict=$(dictionary "$t")
    [ -n "$dict" ] && opts+=(-dict="$dict")
    if [ "$mode" = runs ]; then
        runs=$amount
        [ "$runs" = default ] && runs=$(default_runs "$t")
        opts+=(-runs="$runs" -max_total_time=90)
    else
        opts+=(-max_total_time="$amount")
    fi
    (
        ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
            "$exe" "${opts[@]}" "$work/$t/new" "$src/corpus/$t" >"$work/$t/log" 2>&1
        echo $? >"$work/$t/status"
    ) &
done
wait

failed=0
printf '%-20s %10s %8s %8s  %s\n' target runs cov ft result
for t in "${targets[@]}"; do
    log=$work/$t/log
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    last=$(grep -E '^#[0-9]+.*cov: [0-9]+' "$log" | tail -1)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
    findings=$(find "$work/$t/findings" -type f | wc -l)
    status=$(cat "$work/$t/status" 2>/dev/null || echo "?")
    result=clean
    if [ "$status" != 0 ] || [ "$findings" -gt 0 ]; then
        failed=1
        result="FINDING (status $status): $(grep -a -m1 -E '^INVARIANT:|Assertion|runtime error|^==[0-9]+==ERROR|^SUMMARY|timeout' "$log" || echo "see $log")"
        for f in "$work/$t/findings"/*; do [ -f "$f" ] && result+=$'\n'"                     input: $f"; done
    fi
    printf '%-20s %10s %8s %8s  %s\n' "$t" "${runs:-?}" "${cov:-?}" "${ft:-?}" "$result"
done
exit $failed
