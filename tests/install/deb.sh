#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Checks of the Debian package that packaging/deb.sh made in BUILD-DIR.
#
#   deb.sh BUILD-DIR SOURCE-DIR contents   its name, control fields, files: stripped programs,
#                                          data under share/, compressed manual pages and
#                                          changelog, the machine-readable copyright
#   deb.sh BUILD-DIR SOURCE-DIR lintian    lintian finds no error (its other hints are printed)
#   deb.sh BUILD-DIR SOURCE-DIR apt        apt-get installs it, the installed programs run on an
#                                          image, and apt-get purge leaves none of its files
#
# apt runs in a mount namespace of its own whose /usr, /etc and /var are overlays on a tmpfs and
# whose /run is empty: the package, dpkg's database and the triggers' caches change there only,
# and vanish with the namespace; the host's dpkg (and its lock), its services and its system bus
# are never touched.
# Exits 77 (skipped) with the reason where the machine lacks a tool or cannot make the namespace.
set -uo pipefail
build=$(readlink -f "$1") source=$2 what=$3
failures=0
skip() { echo "SKIP: [machine] $*"; exit 77; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
need() { command -v "$1" >/dev/null || skip "$1 is not installed"; }
app_id=org.capacityextender.CapacityExtender
bundle=/usr/lib/capacity-extender/CapacityExtender.app

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
deb=$build/capacity-extender_${version}_$arch.deb
[ -n "$version" ] && [ -f "$deb" ] || { echo "FAIL: no package $deb"; ls "$build"/*.deb; exit 1; }

case $what in
contents)
    need dpkg-deb
    need readelf
    need dpkg-parsechangelog
    [ "$(ls "$build"/*.deb)" = "$deb" ] || fail "more than the one package: $(ls "$build"/*.deb)"
    field() { dpkg-deb -f "$deb" "$1"; }
    [ "$(field Package)" = capacity-extender ] && [ "$(field Version)" = "$version" ] &&
        [ "$(field Architecture)" = "$arch" ] || fail "the package's name, version or architecture: $(dpkg-deb -f "$deb")"
    # The libraries the programs and the module load, as dpkg-shlibdeps found them.
    depends=$(field Depends)
    for lib in libc6 libgtk-3-0 libglib2.0-0 libicns1; do
        grep -qE "(^|, )$lib( \(>= [^)]+\))?(,|$)" <<<"$depends" || fail "Depends lacks $lib: $depends"
    done
    grep -q "pkexec" <<<"$(field Recommends)" || fail "the package does not recommend pkexec"
    [[ "$(field Maintainer)" == *"<"*@*">" ]] || fail "the Maintainer has no address: $(field Maintainer)"

    tree=$(mktemp -d)
    trap 'rm -rf "$tree"' EXIT
    dpkg-deb -x "$deb" "$tree" || fail "dpkg-deb -x"
    # Owned by root, and no file that others or the group may write.
    odd=$(dpkg-deb -c "$deb" | awk '$2 != "root/root" || (substr($1, 1, 1) != "l" && (substr($1, 6, 1) == "w" || substr($1, 9, 1) == "w"))')
    [ -z "$odd" ] || fail "files not root's or writable by others: $odd"
    # Stripped programs: no symbol table, no debugging sections.
    for f in MacOS/CapacityExtender MacOS/capx-machine PlugIns/capx-gtk.so; do
        sections=$(readelf -S -W "$tree$bundle/Contents/$f" 2>&1) || fail "$f is no ELF file"
        ! grep -qE " \.(symtab|debug_[a-z]+) " <<<"$sections" || fail "$f is not stripped"
    done
    # Under lib/ only the programs and the module are files; the bundle's data lies under share/.
    while read -r f; do
        case $(head -c 4 "$f" | od -An -c | tr -d ' ') in
        177ELF) ;;
        *) fail "${f#"$tree"} under lib/ is no program or module" ;;
        esac
    done < <(find "$tree/usr/lib" -type f)
    for f in Info.plist Resources/main.nib Resources/AppLogo.icns Resources/German.lproj/Localizable.strings; do
        [ -f "$tree$bundle/Contents/$f" ] && [ -f "$tree/usr/share/capacity-extender/$f" ] ||
            fail "the bundle's $f is not reached from the bundle, or not under share/"
    done
    # pkexec runs the installed executable for the policy that names it.
    grep -qF ">$bundle/Contents/MacOS/CapacityExtender</annotate>" "$tree/usr/share/polkit-1/actions/org.capacityextender.policy" ||
        fail "the package's polkit action does not name $bundle/Contents/MacOS/CapacityExtender"
    # The documents: the copyright in Debian's machine-readable form, a changelog for this
    # version and the manual pages, compressed as Debian's tools do (gzip -9, no name or time).
    doc=$tree/usr/share/doc/capacity-extender
    head -n1 "$doc/copyright" | grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
        fail "the copyright file is not in the machine-readable format"
    grep -qx "Copyright: 2026 the Capacity Extender developers" "$doc/copyright" || fail "the copyright file names no holder"
    for f in "$doc/changelog.gz" "$tree"/usr/share/man/man1/*.1.gz; do
        gzip -t "$f" || fail "${f#"$tree"} is not gzip"
        [ "$(od -An -tx1 -j4 -N4 "$f" | tr -d ' ')" = 00000000 ] || fail "${f#"$tree"} carries a time stamp"
        [ "$(od -An -tx1 -j3 -N1 "$f" | tr -d ' ')" = 00 ] || fail "${f#"$tree"} carries a file name"
    done
    [ -f "$tree/usr/share/man/man1/capacity-extender.1.gz" ] && [ -f "$tree/usr/share/man/man1/capx-machine.1.gz" ] ||
        fail "the manual pages are not in the package"
    gzip -dc "$doc/changelog.gz" >"$tree/changelog"
    [ "$(dpkg-parsechangelog -l "$tree/changelog" -S Version)" = "$version" ] || fail "the changelog's version is not $version"
    [ "$(dpkg-parsechangelog -l "$tree/changelog" -S Source)" = capacity-extender ] || fail "the changelog's package"
    # No address that does not exist: the metadata names none while the project has none.
    meta=$tree/usr/share/metainfo/$app_id.metainfo.xml
    if command -v appstreamcli >/dev/null; then
        appstreamcli validate --no-net "$meta" || fail "appstreamcli validate --no-net"
    fi
    ;;
lintian)
    need lintian
    # lintian says once that it runs as root; the hints are its other lines.
    out=$(lintian --fail-on error --display-info --display-experimental "$deb" 2>&1)
    status=$?
    grep -v "running with root privileges" <<<"$out"
    [ $status -eq 0 ] || fail "lintian answered $status"
    ! grep -q "^E: " <<<"$out" || fail "lintian finds errors"
    ;;
apt)
    [ "$(id -u)" -eq 0 ] || skip "needs root, to install the package in a mount namespace"
    for tool in unshare apt-get dpkg parted; do need $tool; done
    if [ "${CAPX_DEB_INSIDE:-}" != 1 ]; then
        dpkg-query -W -f='${Status}' capacity-extender 2>/dev/null | grep -q "installed" &&
            skip "capacity-extender is installed on this machine, so no install can be checked here"
        unshare --mount --propagation private true 2>/dev/null || skip "no mount namespace can be made here"
        area=$(mktemp -d /tmp/capx-deb.XXXXXX)
        CAPX_DEB_INSIDE=1 CAPX_DEB_AREA=$area unshare --mount --propagation private "$0" "$@"
        status=$?
        rm -rf "$area"
        # The host is as it was: nothing of the package outside the namespace.
        [ ! -e /usr/bin/capacity-extender ] && [ ! -e /usr/lib/capacity-extender ] &&
            [ ! -e /var/lib/dpkg/info/capacity-extender.list ] || { echo "FAIL: the package reached the host"; exit 1; }
        exit $status
    fi
    area=$CAPX_DEB_AREA
    mount -t tmpfs -o mode=0755 capx-deb "$area" || skip "cannot mount a tmpfs"
    # A /run of its own: no script or trigger reaches the host's system bus or services.
    mount -t tmpfs -o mode=0755 capx-deb-run /run || skip "cannot mount a private /run"
    for d in usr etc var; do
        mkdir -p "$area/upper/$d" "$area/work/$d"
        mount -t overlay capx-deb-$d -o "lowerdir=/$d,upperdir=$area/upper/$d,workdir=$area/work/$d" "/$d" ||
            skip "cannot put an overlay over /$d"
    done
    mkdir -m 0755 "$area/pkg" "$area/home"
    cp "$deb" "$area/pkg/"
    pkg=$area/pkg/${deb##*/}
    export DEBIAN_FRONTEND=noninteractive HOME=$area/home XDG_STATE_HOME=$area/home/state
    unset CAPX_MACHINE CAPX_UI LANGUAGE LC_ALL LC_MESSAGES
    # What of the package's paths was there before (the folders it shares with others).
    paths=$(dpkg-deb -c "$pkg" | awk '{ p = $6; sub(/^\./, "", p); sub(/\/$/, "", p); print p }')
    before=$(while read -r p; do [ -e "$p" ] || [ -L "$p" ] && echo "$p"; done <<<"$paths")

    # Its dependencies are on this machine (the build needed them): nothing is downloaded.
    (cd "$area/pkg" && apt-get install -y --no-install-recommends -o Dpkg::Use-Pty=0 "./${deb##*/}") >"$area/install.log" 2>&1 ||
        { cat "$area/install.log"; fail "apt-get install ./${deb##*/}"; exit 1; }
    fetched=$(grep "^Get:" "$area/install.log" | grep -vF " $area/pkg/${deb##*/} ")
    [ -z "$fetched" ] || fail "apt-get downloaded: $fetched"
    dpkg-query -W -f='${Status} ${Version}\n' capacity-extender | grep -qx "install ok installed $version" ||
        fail "dpkg does not know the package as installed"

    # The installed programs, by PATH: capx-machine writes a demo machine, the program extends
    # its 250 GB drive in the console, taking its resources from the bundle (through its link
    # into share/).
    out=$(capx-machine demo "$area/demo" 2>&1) || fail "capx-machine demo: $out"
    image=$area/demo/disk1.img
    out=$(capx-machine image "$image" 2>&1) && grep -qF "<string>$image</string>" <<<"$out" || fail "capx-machine image: $out"
    out=$(cd "$area" && printf 'show\nselect 3\nextend\n' | CAPX_UI=console CAPX_MACHINE=$area/demo/machine.plist \
        capacity-extender 2>&1)
    status=$?
    [ $status -eq 0 ] || fail "capacity-extender answered $status: $out"
    grep -qx "icon 2: $bundle/Contents/Resources/AppLogo.icns" <<<"$out" || fail "the program did not find its resources: $out"
    grep -q "^ALERT Note: A new drive volume has been created" <<<"$out" || fail "no extension: $out"
    parted -s -m "$image" unit s print 2>/dev/null | grep -q ":Apple_HFS_Untitled_2:" ||
        fail "the image has no new partition: $(parted -s -m "$image" unit s print 2>&1)"
    [ "$(capacity-extender --help | head -n1)" = "Usage: capacity-extender [--help | --version]" ] ||
        fail "capacity-extender --help does not name the command"
    version_line=$(capacity-extender --version) && [[ $version_line == "Capacity Extender $version "* ]] ||
        fail "capacity-extender --version: $version_line"
    if command -v man >/dev/null; then
        MANWIDTH=100 man capacity-extender 2>/dev/null | grep -q "^NAME" || fail "man capacity-extender shows no page"
    fi

    apt-get purge -y -o Dpkg::Use-Pty=0 capacity-extender >"$area/purge.log" 2>&1 ||
        { cat "$area/purge.log"; fail "apt-get purge"; }
    ! dpkg-query -W -f='${Status}\n' capacity-extender 2>/dev/null | grep -q . ||
        fail "dpkg still knows the package: $(dpkg-query -W -f='${Status}' capacity-extender)"
    # Every path the package brought is gone again, and nothing of it is left in the overlays
    # (what changed there is dpkg's database, the logs and the caches of the triggers).
    while read -r p; do
        [ -n "$p" ] || continue
        if [ -e "$p" ] || [ -L "$p" ]; then
            grep -qxF "$p" <<<"$before" || fail "$p is left after the purge"
        fi
    done <<<"$paths"
    left=$(cd "$area/upper" && find . -iname '*capacity*' -o -iname '*capx*' -o -name "$app_id*")
    [ -z "$left" ] || fail "the purge left: $left"
    echo "changed in the overlays after install and purge:"
    (cd "$area/upper" && find . -type f | sort | sed 's/^/  /')
    ;;
*)
    fail "unknown check $what"
    ;;
esac
[ $failures -eq 0 ] || exit 1
echo "deb $what: ok"
