#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Checks of the tree that `cmake --install` makes.
#
#   installed.sh BUILD-DIR DEST-DIR PREFIX SOURCE-DIR CHECK
#
# CHECK destdir installs BUILD-DIR, a build without the test settings, into DEST-DIR
# (DESTDIR=DEST-DIR, --prefix PREFIX); the other checks read that tree: tree, icons, desktop
# (validators), manpages, launcher (the installed commands run the installed bundle), prefix (an
# install with --prefix names its own paths), notest (no program or module holds test code).
# refuses: BUILD-DIR is a test build, whose install stops with the reason before it installs
# anything.
# Exits 77 (skipped) with the reason where a tool it needs is missing.
set -uo pipefail
build=$1 dest=$2 prefix=$3 source=$4 what=$5
root=$dest$prefix
app_id=org.capacityextender.CapacityExtender
bundle=$root/lib/capacity-extender/CapacityExtender.app
data=$root/share/capacity-extender
failures=0
skip() { echo "SKIP: [machine] $*"; exit 77; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
need() { command -v "$1" >/dev/null || skip "$1 is not installed"; }

# Where an install with prefix PREFIX puts the polkit action: polkit's own folder for the
# system's prefixes, so that its prompt names the program, else below the prefix; a folder
# the build names instead, where it names one.
policy_dir() {
    configured=$(sed -n 's/^CAPX_POLKIT_ACTIONS_DIR:STRING=//p' "$build/CMakeCache.txt")
    case $configured in
    "") case $1 in /usr | /usr/ | /usr/local | /usr/local/) echo /usr/share/polkit-1/actions ;; *) echo "$1/share/polkit-1/actions" ;; esac ;;
    /*) echo "$configured" ;;
    *) echo "$1/$configured" ;;
    esac
}
policy=$dest$(policy_dir "$prefix")/org.capacityextender.policy

# The policy's facts, one NAME=VALUE a line, read with an XML parser.
policy_facts() {
    python3 - "$1" <<'PY'
import sys, xml.etree.ElementTree as ET
LANG = "{http://www.w3.org/XML/1998/namespace}lang"
for action in ET.parse(sys.argv[1]).getroot().iter("action"):
    print("id=" + action.get("id", ""))
    for a in action.iter("annotate"):
        print("annotate " + a.get("key", "") + "=" + (a.text or ""))
    for tag in ("description", "message"):
        for e in action.iter(tag):
            print(tag + "[" + e.get(LANG, "") + "]=" + (e.text or ""))
    for d in action.find("defaults"):
        print("default " + d.tag + "=" + (d.text or ""))
PY
}

case $what in
refuses)
    rm -rf "$dest"
    grep -qx "CAPX_TEST_SETTINGS:BOOL=ON" "$build/CMakeCache.txt" || fail "$build is no test build"
    for how in --install --install-prefix cpack; do
        case $how in
        --install) out=$(DESTDIR=$dest cmake --install "$build" 2>&1) ;;
        --install-prefix) out=$(cmake --install "$build" --prefix "$dest/opt" 2>&1) ;;
        cpack) out=$(cd "$build" && cpack -G DEB -B "$dest" 2>&1 && ls "$dest"/*.deb) ;;
        esac
        status=$?
        [ $status -ne 0 ] || fail "$how of a test build succeeded: $out"
        grep -qxF "Not installing $build: it is a test build (CAPX_TEST_SETTINGS=ON), which runs CAPX_TEST_ELEVATE instead of pkexec and obeys the other CAPX_TEST_* settings; install a build configured without -DCAPX_TEST_SETTINGS=ON, such as ./run's build/." <<<"$out" ||
            fail "$how of a test build does not say why it refuses: $out"
        # cpack leaves its empty staging folders; nothing was installed into them.
        installed=$(find "$dest" \( -type f -o -type l \) ! -name '*.log' 2>/dev/null | head)
        [ -z "$installed" ] || fail "$how of a test build installed: $installed"
        rm -rf "$dest"
    done
    ;;
destdir)
    rm -rf "$dest"
    grep -qx "CAPX_TEST_SETTINGS:BOOL=OFF" "$build/CMakeCache.txt" || fail "$build is a test build"
    DESTDIR=$dest cmake --install "$build" --prefix "$prefix" >"$build/install-test.log" 2>&1 ||
        { cat "$build/install-test.log"; fail "cmake --install with DESTDIR"; }
    [ -d "$root" ] || fail "nothing under DESTDIR$prefix"
    # Every file the install names landed below DESTDIR.
    while read -r f; do
        [ -e "$dest$f" ] || fail "$f was not installed below DESTDIR"
    done <"$build/install_manifest.txt"
    ;;
tree)
    need python3
    for f in bin/capacity-extender bin/capx-machine \
        lib/capacity-extender/CapacityExtender.app/Contents/MacOS/CapacityExtender \
        lib/capacity-extender/CapacityExtender.app/Contents/MacOS/capx-machine; do
        [ -f "$root/$f" ] && [ -x "$root/$f" ] || fail "$f is not an installed program"
    done
    for f in Contents/Info.plist Contents/Resources/main.nib Contents/Resources/AppIcon.icns \
        Contents/Resources/English.lproj/Localizable.strings Contents/Resources/German.lproj/Localizable.strings; do
        cmp -s "$build/CapacityExtender.app/$f" "$bundle/$f" || fail "$f differs from the build tree's bundle"
    done
    # The bundle's architecture-independent part lies under share/, linked from the bundle by
    # relative links; under lib/ only programs and the module are files.
    for f in Info.plist Resources; do
        [ "$(readlink "$bundle/Contents/$f")" = "../../../../share/capacity-extender/$f" ] ||
            fail "the bundle's Contents/$f is not the relative link to share/capacity-extender/$f: $(ls -ld "$bundle/Contents/$f")"
    done
    [ -f "$data/Info.plist" ] && [ -f "$data/Resources/main.nib" ] || fail "the bundle's data is not in share/capacity-extender"
    while read -r f; do
        case $(head -c 4 "$f" | od -An -c | tr -d ' ') in
        177ELF) ;;
        *) fail "$f under lib/ is no program or module" ;;
        esac
    done < <(find "$root/lib" -type f)
    if [ -f "$build/CapacityExtender.app/Contents/PlugIns/capx-gtk.so" ]; then
        [ -f "$bundle/Contents/PlugIns/capx-gtk.so" ] || fail "the gtk module is not in the installed bundle"
    fi
    doc=share/doc/capacity-extender
    for f in share/applications/$app_id.desktop share/metainfo/$app_id.metainfo.xml \
        share/man/man1/capacity-extender.1.gz share/man/man1/capx-machine.1.gz \
        $doc/COPYRIGHT $doc/copyright $doc/changelog.gz $doc/README.md; do
        [ -f "$root/$f" ] || fail "$f is not installed"
    done
    for f in share/man/man1/capacity-extender.1 share/man/man1/capx-machine.1; do
        cmp -s <(gzip -dc "$root/$f.gz") "$source/packaging/man/${f##*/}" || fail "$f.gz is not the manual page compressed"
    done
    grep -q "^Copyright (C) 2026 the Capacity Extender developers$" "$root/$doc/COPYRIGHT" &&
        grep -q "^SPDX-License-Identifier: GPL-2.0-or-later$" "$root/$doc/COPYRIGHT" || fail "COPYRIGHT names no holder or licence"
    grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" "$root/$doc/copyright" &&
        grep -qx "Copyright: 2026 the Capacity Extender developers" "$root/$doc/copyright" &&
        grep -qx "License: GPL-2+" "$root/$doc/copyright" || fail "the copyright file is not the machine-readable one"
    if grep -qx "CAPX_INSTALL_LICENSE:BOOL=OFF" "$build/CMakeCache.txt"; then
        [ ! -e "$root/$doc/LICENSE" ] || fail "LICENSE is installed though CAPX_INSTALL_LICENSE is off"
    else
        cmp -s "$source/LICENSE" "$root/$doc/LICENSE" || fail "the installed LICENSE differs"
    fi
    [ -f "$policy" ] || fail "the polkit action is not installed at $policy"
    if [ "$prefix" = /usr/local ] && [ -z "$(sed -n 's/^CAPX_POLKIT_ACTIONS_DIR:STRING=//p' "$build/CMakeCache.txt")" ]; then
        [ -f "$dest/usr/share/polkit-1/actions/org.capacityextender.policy" ] ||
            fail "with the default prefix the polkit action is not in polkit's own folder"
    fi
    grep -q "GNU GENERAL PUBLIC LICENSE" "$source/LICENSE" && grep -q "Version 2, June 1991" "$source/LICENSE" ||
        fail "LICENSE is not the GPL version 2"
    # The icons are made while building, never committed.
    committed=$(git -C "$source" ls-files '*.png' 2>/dev/null | grep -v '^docs/')
    [ -z "$committed" ] || fail "PNG icons are committed: $committed"
    # The policy: our action, for the installed executable, asked with the admin's password.
    facts=$(policy_facts "$policy") || fail "the policy is not XML"
    for want in "id=org.capacityextender.run-privileged" \
        "annotate org.freedesktop.policykit.exec.path=$prefix/lib/capacity-extender/CapacityExtender.app/Contents/MacOS/CapacityExtender" \
        "default allow_active=auth_admin_keep"; do
        grep -qxF "$want" <<<"$facts" || fail "the policy lacks: $want"
    done
    # The privileged copy is a console: nothing lets pkexec hand it a display.
    ! grep -q "allow_gui" <<<"$facts" || fail "the policy grants a window as root (allow_gui)"
    grep -q '^message\[\]=..' <<<"$facts" || fail "the policy has no English message"
    grep -q '^message\[de\]=.*Administratorrechte' <<<"$facts" || fail "the policy has no German message"
    grep -q '^default allow_any=auth_admin' <<<"$facts" || fail "the policy lets someone in without a password"
    ;;
desktop)
    need desktop-file-validate
    need appstreamcli
    desktop=$root/share/applications/$app_id.desktop
    desktop-file-validate "$desktop" || fail "desktop-file-validate"
    appstreamcli validate --no-net "$root/share/metainfo/$app_id.metainfo.xml" || fail "appstreamcli validate"
    grep -qx "Icon=$app_id" "$desktop" || fail "the menu entry does not name the icon $app_id"
    grep -qx "Categories=System;" "$desktop" || fail "the menu entry is not in System"
    exec_line=$(sed -n 's/^Exec=//p' "$desktop")
    [ -x "$root/bin/${exec_line%% *}" ] || fail "the menu entry runs '$exec_line', which is not installed in bin"
    meta=$root/share/metainfo/$app_id.metainfo.xml
    grep -q "<project_license>GPL-2.0-or-later</project_license>" "$meta" || fail "the metadata's project licence"
    grep -q "<metadata_license>" "$meta" || fail "the metadata has no metadata licence"
    # The project has no home page yet: the metadata names no address, no screenshot either.
    url=$(sed -n 's/^CAPX_PROJECT_URL:STRING=//p' "$build/CMakeCache.txt")
    if [ -z "$url" ]; then
        ! grep -qiE "https?:|<url|<screenshot" "$meta" || fail "the metadata names an address: $(grep -iE 'https?:' "$meta")"
    else
        grep -qF "<image>$url/docs/main-window.png</image>" "$meta" || fail "the metadata has no screenshot of the main window"
    fi
    grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$meta" || fail "the metadata's launchable"
    ;;
manpages)
    need man
    export MANWIDTH=200 LC_ALL=C.UTF-8
    for page in capacity-extender capx-machine; do
        file=$root/share/man/man1/$page.1.gz
        warnings=$(man --warnings -l "$file" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "$page(1) renders with warnings: $warnings"
        text=$(man -l "$file" 2>/dev/null)
        for section in NAME SYNOPSIS DESCRIPTION ENVIRONMENT FILES "EXIT STATUS" EXAMPLES "SEE ALSO"; do
            grep -qx "$section" <<<"$text" || fail "$page(1) has no section $section"
        done
        declare "text_${page//-/_}=$text"
    done
    for setting in CAPX_MACHINE CAPX_UI LANGUAGE XDG_STATE_HOME; do
        grep -q "^       $setting" <<<"$text_capacity_extender" || fail "capacity-extender(1) does not describe $setting"
    done
    grep -q "capacity-extender/backups/" <<<"$text_capacity_extender" || fail "capacity-extender(1) does not name the backups folder"
    # Every command the console lists is in the manual.
    state=$(mktemp -d)
    # The console's help: one command a line, indented, its description after two spaces.
    commands=$(printf 'help\n' | HOME="$state" XDG_STATE_HOME="$state" CAPX_UI=console "$bundle/Contents/MacOS/CapacityExtender" 2>/dev/null |
        sed -n 's/^  \([^ ].*[^ ]\)  .*/\1/p' | sed 's/  *$//')
    rm -rf "$state"
    [ -n "$commands" ] || fail "the console's help lists no commands"
    # Each is the tag of a paragraph of CONSOLE COMMANDS (alone, or among others with commas).
    console=$(sed -n '/^CONSOLE COMMANDS/,/^FILES/p' <<<"$text_capacity_extender")
    while read -r c; do
        [ -n "$c" ] || continue
        grep -qE -- "^       ([a-z ]+, )*$c( |,|\$)" <<<"$console" ||
            fail "capacity-extender(1) does not describe the console command '$c'"
    done <<<"$commands"
    # Every command capx-machine's usage lists (one a line, indented) is in its manual's synopsis.
    usage=$("$bundle/Contents/MacOS/capx-machine" --help 2>&1 | sed -n 's/^  \([a-z][a-z-]*\).*/\1/p')
    [ -n "$usage" ] || fail "capx-machine --help lists no commands"
    synopsis=$(sed -n '/^SYNOPSIS/,/^DESCRIPTION/p' <<<"$text_capx_machine")
    while read -r c; do
        [ -n "$c" ] || continue
        grep -qE -- "^       capx-machine $c( |\$)" <<<"$synopsis" || fail "capx-machine(1) lacks the command '$c'"
    done <<<"$usage"
    ;;
icons)
    need python3
    need icns2png
    elements=$(mktemp -d)
    trap 'rm -rf "$elements"' EXIT
    icns2png -x -d 32 -o "$elements" "$bundle/Contents/Resources/AppIcon.icns" >/dev/null || fail "icns2png"
    python3 "$source/tests/install/icons.py" "$root/share/icons/hicolor" $app_id "$elements" || fail "the icons"
    ;;
launcher)
    state=$(mktemp -d)
    trap 'rm -rf "$state"' EXIT
    # From another folder and through a link to the launcher, as a user's own ~/bin may hold.
    ln -s "$root/bin/capacity-extender" "$state/ce"
    for launcher in "$root/bin/capacity-extender" "$state/ce"; do
        out=$(cd / && printf 'show\n' | env -u CAPX_MACHINE HOME="$state" XDG_STATE_HOME="$state/state" CAPX_UI=console \
            "$launcher" 2>&1)
        status=$?
        [ $status -eq 0 ] || fail "$launcher answered $status: $out"
        grep -qx "item 3: Maxtor 6Y250P0" <<<"$out" || fail "$launcher did not show the demo drives: $out"
        grep -qx "icon 2: $bundle/Contents/Resources/AppLogo.icns" <<<"$out" ||
            fail "$launcher did not take its resources from the installed bundle: $out"
    done
    [ -f "$state/state/capacity-extender/demo/machine.plist" ] || fail "no demo machine under XDG_STATE_HOME"
    out=$("$root/bin/capx-machine" demo "$state/demo2" 2>&1) || fail "capx-machine demo: $out"
    [ "$out" = "$state/demo2/machine.plist" ] && [ -f "$out" ] || fail "capx-machine demo wrote '$out'"
    "$root/bin/capx-machine" --help >/dev/null 2>&1 || fail "capx-machine --help"
    # The commands are relative links to the bundle's executables, so the tree may move.
    for c in capacity-extender:CapacityExtender capx-machine:capx-machine; do
        [ "$(readlink "$root/bin/${c%%:*}")" = "../lib/capacity-extender/CapacityExtender.app/Contents/MacOS/${c#*:}" ] ||
            fail "bin/${c%%:*} is not the relative link to the bundle's ${c#*:}: $(ls -l "$root/bin/${c%%:*}")"
    done
    # --help names the command as it was started: by its path, through a link, or by PATH.
    for launcher in "$root/bin/capacity-extender" "$state/ce"; do
        out=$("$launcher" --help 2>&1) || fail "$launcher --help answered $?"
        [ "$(head -n1 <<<"$out")" = "Usage: $launcher [--help | --version]" ] || fail "$launcher --help: $(head -n1 <<<"$out")"
    done
    out=$(PATH="$root/bin:$PATH" capacity-extender --help 2>&1)
    [ "$(head -n1 <<<"$out")" = "Usage: capacity-extender [--help | --version]" ] || fail "capacity-extender --help: $(head -n1 <<<"$out")"
    # Anything else is one line naming it, and status 2; nothing starts.
    for arg in --bogus my.img; do
        out=$(cd "$state" && env -u CAPX_MACHINE HOME="$state" XDG_STATE_HOME="$state/other" CAPX_UI=console \
            "$state/ce" "$arg" </dev/null 2>&1)
        status=$?
        [ $status -eq 2 ] || fail "capacity-extender $arg answered $status: $out"
        [ "$(wc -l <<<"$out")" -eq 1 ] && grep -q "^capacity-extender: .*$arg is not known ($state/ce --help lists what is)$" <<<"$out" ||
            fail "capacity-extender $arg said: $out"
        [ ! -e "$state/other" ] || fail "capacity-extender $arg started the program"
    done
    # The commands pass their arguments on, each unchanged: an argument with a blank in it
    # reaches capx-machine as one path.
    out=$("$root/bin/capacity-extender" --version 2>&1)
    [ "$out" = "$(grep -m1 '' <<<"$("$bundle/Contents/MacOS/CapacityExtender" --version 2>&1)")" ] ||
        fail "capacity-extender --version answered '$out'"
    cp --sparse=always "$state/demo2/disk1.img" "$state/my disk.img"
    out=$("$root/bin/capx-machine" image "$state/my disk.img" 2>&1) || fail "capx-machine image with a blank: $out"
    grep -qF "<string>$state/my disk.img</string>" <<<"$out" ||
        fail "capx-machine image did not get the path with a blank whole: $out"
    ;;
prefix)
    need python3
    other=$(mktemp -d)
    trap 'rm -rf "$other"' EXIT
    cmake --install "$build" --prefix "$other/opt" >/dev/null 2>&1 || fail "cmake --install --prefix"
    facts=$(policy_facts "$other/opt/share/polkit-1/actions/org.capacityextender.policy")
    grep -qxF "annotate org.freedesktop.policykit.exec.path=$other/opt/lib/capacity-extender/CapacityExtender.app/Contents/MacOS/CapacityExtender" \
        <<<"$facts" || fail "the policy installed under --prefix does not name that prefix's executable: $facts"
    out=$(printf 'show\n' | HOME="$other" XDG_STATE_HOME="$other/state" CAPX_UI=console "$other/opt/bin/capacity-extender" 2>&1)
    grep -qx "icon 2: $other/opt/lib/capacity-extender/CapacityExtender.app/Contents/Resources/AppLogo.icns" <<<"$out" ||
        fail "the program installed under --prefix does not use that bundle: $out"
    ;;
notest)
    # Nothing for tests in what users run: no program or module under lib/ holds the scripted
    # clicks of the window tests (their functions, their setting's name, their last line), a
    # test fixture's code or GoogleTest. The install keeps the symbol tables (no --strip), so
    # nm names every function linked in; strings reads the texts, which stripping keeps.
    need nm
    need strings
    marks='capx::ui::gtk::(StartScript|ScriptWanted|ScriptWake)\(|capx::ui::gtk::\(anonymous namespace\)::(RunStep|CaughtUp)\(|capx::(test|hosttest|shelltest)::|(^| )testing::'
    checked=0
    while read -r f; do
        symbols=$(nm -C "$f" 2>/dev/null; nm -D -C "$f" 2>/dev/null)
        grep -q 'capx::' <<<"$symbols" || fail "nm lists none of our functions in $f, so it cannot tell what it holds"
        found=$(grep -E "$marks" <<<"$symbols" | head -5)
        [ -z "$found" ] || fail "$f holds test code: $found"
        found=$(strings -a "$f" | grep -E 'CAPX_GTK_SCRIPT|script done' | head -5)
        [ -z "$found" ] || fail "$f holds the window tests' script: $found"
        checked=$((checked + 1))
    done < <(find "$root/lib" -type f)
    [ $checked -ge 2 ] || fail "found $checked programs and modules under lib/"
    ;;
*)
    fail "unknown check $what"
    ;;
esac
[ $failures -eq 0 ] || exit 1
echo "install $what: ok"
