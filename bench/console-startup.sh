#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Wall time of a whole console run on the demo machine (start-up, drive enumeration with the
# volume survey, one `show`, end of input), and its peak memory, over N runs.
#   bench/console-startup.sh [N]     (after ./run or ./test has built build/)
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-50}
app=build/CapacityExtender.app/Contents/MacOS/CapacityExtender
machine_dir=$(mktemp -d)
trap 'rm -rf "$machine_dir"' EXIT
build/capx-machine demo "$machine_dir" >/dev/null
export CAPX_MACHINE=$machine_dir/machine.plist CAPX_UI=console
echo show | "$app" >/dev/null   # warm the page cache
start=$(date +%s%N)
for _ in $(seq "$n"); do echo show | "$app" >/dev/null; done
end=$(date +%s%N)
echo "runs: $n  mean wall time: $(( (end - start) / n / 1000 )) us"
if command -v /usr/bin/time >/dev/null; then
    echo show | /usr/bin/time -f "peak resident memory: %M KiB" "$app" 2>&1 >/dev/null | tail -1
fi
