#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Makes the screenshots of docs/ on an Xvfb display: the main window with the demo's 250 GB
# drive selected, the About window, and the alert for a drive below the 128 GB limit.
#   scripts/screenshots.sh [BUILD_DIR]      (default: build-test, ./test's build, with the test settings)
# The demo machine is written into a scratch folder, so the user's own demo stays untouched.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
capx_install_deps

build=${1:-build-test}
app=$build/CapacityExtender.app/Contents/MacOS/CapacityExtender
# The script of clicks (CAPX_GTK_SCRIPT) is read by builds with the test settings only.
capx_build "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCAPX_TEST_SETTINGS=ON >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$build/capx-machine" demo "$scratch/demo" >/dev/null
mkdir -p docs

# Item 3 of the popup is the first drive (the 250 GB one), item 4 the 120 GB drive.
script="select 3; shot docs/main-window.png; menu abou; shot docs/about-window.png about; close about"
script="$script; select 4; shot docs/alert.png alert; dismiss; menu quit"

env -u LANGUAGE -u LC_ALL -u LC_MESSAGES -u LANG -u GDK_DPI_SCALE -u WAYLAND_DISPLAY \
    CAPX_UI=gtk CAPX_MACHINE="$scratch/demo/machine.plist" CAPX_GTK_SCRIPT="$script" \
    xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$app" 2>"$scratch/log" || true

if [ "$(grep -c '^GTK shot [0-9]' "$scratch/log")" -ne 3 ]; then
    echo "screenshots: not all three were made:" >&2
    cat "$scratch/log" >&2
    exit 1
fi
grep '^GTK shot' "$scratch/log" | paste -d' ' - <(printf '%s\n' docs/main-window.png docs/about-window.png docs/alert.png)
