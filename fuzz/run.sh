#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs the fuzz targets of a CAPX_FUZZ build over their seed corpora, all at once, and prints
# for each target its runs, its coverage (cov: and ft: of libFuzzer's last report), its peak
# memory and its findings. Exits 1 when any target finds something (a crash, a broken
# invariant, an input past the target's time or memory budget).
#
#   fuzz/run.sh BUILD-DIR runs N [TARGET...]        N runs per target (at most 90 seconds each)
#   fuzz/run.sh BUILD-DIR runs default [TARGET...]  each target's own count (./test)
#   fuzz/run.sh BUILD-DIR seconds N [TARGET...]     N seconds per target
#   fuzz/run.sh BUILD-DIR replay [TARGET...]        each input of the seeds and of the last run
#                                                   once: the slowest input and the peak memory
#
# Every input runs within its target's budget (budgets below: libFuzzer's -timeout and
# -rss_limit_mb), which a reader linear in its input meets many times over, and a quadratic
# or expanding one does not on the regression seeds of its shape.
#
# The seed corpora in fuzz/corpus/ are only read; what the fuzzers add goes to
# BUILD-DIR/fuzz-work/<target>/, with each finding's input in its findings/ folder.
set -uo pipefail
if [ $# -lt 2 ] || { [ "$2" != runs ] && [ "$2" != seconds ] && [ "$2" != replay ]; } ||
    { [ "$2" != replay ] && [ $# -lt 3 ]; }; then
    echo "usage: $0 BUILD-DIR runs|seconds N [TARGET...] | $0 BUILD-DIR replay [TARGET...]" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
mode=$2
amount=
if [ "$mode" = replay ]; then
    shift 2
else
    amount=$3
    shift 3
fi
src=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(map_operations machine_description nib info_plist strings hfs_header host_sysfs host_mountinfo)

max_len() {
    case $1 in
        machine_description | nib | info_plist) echo 1048576 ;;
        map_operations) echo 32781 ;;
        strings) echo 8192 ;;
        host_sysfs) echo 4096 ;;
        host_mountinfo) echo 8192 ;;
        *) echo 65536 ;;
    esac
}

# The budget of one input: seconds (-timeout) and the process's peak memory in MB
# (-rss_limit_mb), in this build (address and undefined-behaviour sanitizers; the address
# sanitizer's quarantine alone holds up to 256 MB of freed memory). Measured: the
# property-list targets' slowest seed (1 MiB) takes 0.5 s, and they peak at 300 MB over their
# seeds and 750 MB over a default run; the other targets' inputs take milliseconds, and they
# peak at 400 MB. Before the property-list readers were linear and bounded, their regression
# seeds took 20 s to over a minute each, or 2.8 to 6 GB. (The nib target turns the reader's
# exit into an exception, which leaves what the reader held when it refused: its memory grows
# by about 10 KB a run, to the limit after some 150,000 runs, as it did before.)
timeout_s() {
    case $1 in
        machine_description | nib | info_plist) echo 5 ;;
        map_operations) echo 10 ;;
        *) echo 2 ;;
    esac
}
rss_limit_mb() {
    case $1 in
        machine_description | nib | info_plist) echo 2048 ;;
        *) echo 1024 ;;
    esac
}

# Runs that take each target well under a minute of one core, all targets at once (measured
# with the machine shared: the map operations hash every backup the driver makes). The
# property-list targets spend part of theirs on the seeds of 1 MiB and their mutations, and may
# end at the 90 seconds before their count.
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
for t in "${targets[@]}"; do
    if [ ! -x "$build/fuzz/fuzz_$t" ]; then
        echo "$build/fuzz/fuzz_$t is missing: build $build first" >&2
        exit 2
    fi
done

peak_of() { sed -n 's/^stat::peak_rss_mb: *//p' "$1" | tail -1; }

if [ "$mode" = replay ]; then
    # Each input once, in one process per target (the inputs one after another), in turn, so
    # that the times are not those of a shared machine's busiest moment.
    failed=0
    printf '%-20s %7s %9s %8s %9s  %s\n' target inputs "slowest" "peak MB" budget "slowest input"
    for t in "${targets[@]}"; do
        mkdir -p "$work/$t/replay"
        log=$work/$t/replay/log
        inputs=()
        while IFS= read -r -d '' f; do inputs+=("$f"); done < <(find "$src/corpus/$t" "$work/$t/new" -type f \
            ! -name README.md -print0 2>/dev/null)
        if [ ${#inputs[@]} -eq 0 ]; then
            printf '%-20s %7s\n' "$t" 0
            continue
        fi
        ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 "$build/fuzz/fuzz_$t" -detect_leaks=0 \
            -timeout="$(timeout_s "$t")" -rss_limit_mb="$(rss_limit_mb "$t")" -print_final_stats=1 \
            -artifact_prefix="$work/$t/replay/" "${inputs[@]}" >"$log" 2>&1
        status=$?
        slowest=$(sed -n 's/^Executed \(.*\) in \([0-9]*\) ms$/\2 \1/p' "$log" | sort -n | tail -1)
        result="${slowest#* }"
        [ "$status" != 0 ] && { failed=1; result="FINDING (status $status): see $log"; }
        printf '%-20s %7s %6s ms %8s %4ss/%sM  %s\n' "$t" "${#inputs[@]}" "${slowest%% *}" "$(peak_of "$log")" \
            "$(timeout_s "$t")" "$(rss_limit_mb "$t")" "${result#"$src/"}"
    done
    exit $failed
fi

rm -rf "$work"
for t in "${targets[@]}"; do
    exe=$build/fuzz/fuzz_$t
    mkdir -p "$work/$t/new" "$work/$t/findings"
    opts=(-detect_leaks=0 -timeout="$(timeout_s "$t")" -rss_limit_mb="$(rss_limit_mb "$t")" -print_final_stats=1
          -max_len="$(max_len "$t")" -artifact_prefix="$work/$t/findings/")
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
printf '%-20s %10s %8s %8s %8s  %s\n' target runs cov ft "peak MB" result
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
        result="FINDING (status $status): $(grep -a -m1 -E '^INVARIANT:|Assertion|runtime error|^==[0-9]+==( |)ERROR|^SUMMARY|timeout' "$log" || echo "see $log")"
        for f in "$work/$t/findings"/*; do [ -f "$f" ] && result+=$'\n'"                     input: $f"; done
    fi
    printf '%-20s %10s %8s %8s %8s  %s\n' "$t" "${runs:-?}" "${cov:-?}" "${ft:-?}" "$(peak_of "$log")" "$result"
done
exit $failed
