#!/usr/bin/env bash
# An ordinary user's runs on a root-owned loop device, against the real services: a private
# system bus, polkitd and udisksd (with a udev daemon that knows the test's loop device), in a
# mount namespace of their own (services.sh). The program opens the device through udisks2,
# as the user; no process of it runs as root.
#
#   udisks.sh BUILD-DIR console    the console, as the user, extends and reverts the device,
#                                  the map is the one root's own run writes, and
#                                  capx-machine restore puts the first map back
#   udisks.sh BUILD-DIR window     the same through the window (Xvfb, CAPX_GTK_SCRIPT)
#   udisks.sh BUILD-DIR xsettings  a display whose XSETTINGS name a GTK module: the module runs
#                                  in the user's own process only, never as root
#   udisks.sh BUILD-DIR refused    no rule grants udisks2's actions: the user is told that the
#                                  authorisation was refused; nothing is written, no backup made
#   udisks.sh BUILD-DIR nobus-window   udisks2 not on the bus, a root-owned image, a window
#                                  without a terminal: an alert says what is needed, nothing
#                                  is written
#   udisks.sh BUILD-DIR nobus-sudo the same image from a terminal (script's pty) under sudo:
#                                  the console extends it
set -uo pipefail
here=$(dirname "$(readlink -f "$0")")
. "$here/services.sh"
build=$(readlink -f "$1")
what=$2

if [ "${CAPX_SERVICES_INSIDE:-}" != 1 ]; then
    [ "$(id -u)" -eq 0 ] || capx_skip "needs root, to start a system bus and its services"
    user=capxud$$
    useradd -M -N -r -s /bin/sh $user >/dev/null 2>&1 || capx_skip "useradd could not make a test user"
    trap 'userdel $user >/dev/null 2>&1' EXIT
    CAPX_UDISKS_USER=$user capx_services_enter "$0" "$@"
    # not reached: capx_services_enter runs the script again, or skips
fi
capx_services_enter
user=$CAPX_UDISKS_USER

capx_bus
mount -t tmpfs -o mode=0700 capx-root /root || capx_skip "cannot mount a private /root"
area=$capx_area
prefix=$area/prefix
cmake --install "$build" --prefix "$prefix" >"$area/install.log" 2>&1 || { cat "$area/install.log"; capx_fail "cmake --install"; }
exe=$prefix/lib/capacity-extender/CapacityExtender.app/Contents/MacOS/CapacityExtender
launcher=$prefix/bin/capacity-extender
export CAPX_EXTRA_ACTIONS=$prefix/share/polkit-1/actions/org.capacityextender.policy

mkdir -p "$area/rules"
if [ "$what" != refused ]; then
    cat >"$area/rules/10-capx-test.rules" <<RULES
polkit.addRule(function(action, subject) {
    if ((action.id == "org.freedesktop.udisks2.open-device-system" ||
         action.id == "org.freedesktop.udisks2.open-device" ||
         action.id == "org.freedesktop.udisks2.rescan") && subject.user == "$user")
        return polkit.Result.YES;
});
RULES
fi
capx_polkit "$area/rules"

# The drive: the demo machine's 250 GB disk, whose map stops at the 128 GB limit.
"$prefix/bin/capx-machine" demo "$area/demo" >/dev/null || capx_fail "capx-machine demo"
image=$area/disk.img
cp --sparse=always "$area/demo/disk1.img" "$image"
chmod 0600 "$image"

home=$area/home
mkdir -p "$home/state"
chown -R "$user" "$home"
as_user() {  # the user's run, with a clean environment
    (cd "$home" && runuser -u "$user" -- env -i PATH=/usr/bin:/bin HOME="$home" XDG_STATE_HOME="$home/state" \
        DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SYSTEM_BUS_ADDRESS" "$@")
}
head32() { head -c 32768 "$1" | sha256sum | cut -d' ' -f1; }
backups=$home/state/capacity-extender/backups

# The processes of the program (of the installed tree: the launcher's child, a privileged
# copy, capx-machine) as "PID UIDS", one a line.
program_processes() {
    local status pid
    for status in /proc/[0-9]*/status; do
        pid=${status#/proc/}
        pid=${pid%/status}
        case $(readlink "/proc/$pid/exe" 2>/dev/null) in "$prefix"/*) ;; *) continue ;; esac
        awk -v pid=$pid '/^Uid:/ { print pid, $2, $3, $4, $5 }' "$status" 2>/dev/null
    done
}
check_uids() {  # check_uids FILE: none of the processes listed had uid 0, and there was one
    [ -s "$1" ] || capx_fail "no process of the program was seen"
    if awk '$2 == 0 || $3 == 0 || $4 == 0 || $5 == 0 { found = 1 } END { exit !found }' "$1"; then
        sort -u "$1"
        capx_fail "a process of the program ran with uid 0"
    fi
    echo "processes of the program seen: $(cut -d' ' -f1 "$1" | sort -u | wc -l), each with uid $(id -u "$user") only"
}

# The console as the user, on the device, with the commands given one a line. The processes
# of the program are looked at once the one that reads the commands has answered "show":
# the start-up, where a privileged copy would be started, is over, and every process of the
# run is there. The output goes to $area/out and $out, the status to $status.
console_run() {
    local fifo=$area/console.in writer i
    rm -f "$fifo" "$area/out" "$area/uids"
    mkfifo "$fifo"
    as_user CAPX_UI=console CAPX_MACHINE="$node" "$launcher" <"$fifo" >"$area/out" 2>&1 &
    local run=$!
    exec {writer}>"$fifo"
    echo show >&$writer
    for i in $(seq 600); do grep -q '^popup value' "$area/out" && break; sleep 0.05; done
    program_processes >>"$area/uids"
    printf '%s\n' "$@" >&$writer
    exec {writer}>&-
    wait $run
    status=$?
    out=$(cat "$area/out")
    echo "$out" | grep -v '^\(popup\|item\|stxt\|push\|icon\)'
    check_uids "$area/uids"
}

# The maps root's own run writes on a copy of the image, after an extension and after the
# revert that follows: the reference.
reference() {
    local copy=$area/reference.img
    cp --sparse=always "$image" "$copy"
    printf 'select 3\nextend\n' | env -i PATH=/usr/bin:/bin HOME=/root CAPX_UI=console CAPX_MACHINE="$copy" \
        "$exe" >"$area/reference.log" 2>&1 || { cat "$area/reference.log"; capx_fail "root's run on the reference copy"; }
    want_extended=$(head32 "$copy")
    printf 'select 3\nrevert\n' | env -i PATH=/usr/bin:/bin HOME=/root CAPX_UI=console CAPX_MACHINE="$copy" \
        "$exe" >>"$area/reference.log" 2>&1 || { cat "$area/reference.log"; capx_fail "root's revert on the reference copy"; }
    want_reverted=$(head32 "$copy")
    [ "$want_extended" != "$(head32 "$image")" ] || capx_fail "root's own run did not change the reference copy"
}

case $what in
console | window | xsettings | refused)
    capx_udev
    capx_loop "$image"
    node=$capx_loop_node
    capx_udisks
    [ "$(stat -c %U "$node")" = root ] || capx_fail "$node is not root's own"
    as_user test -r "$node" && capx_fail "the test user can read $node without udisks2"
    ;;
esac

case $what in
console)
    before=$(head32 "$node")
    reference
    console_run 'select 3' extend
    [ $status -eq 0 ] || capx_fail "the extension answered $status"
    grep -q "^ALERT .*new drive volume has been created" <<<"$out" || capx_fail "no success alert"
    grep -q "udisks2 had the kernel read the disk" <<<"$out" || capx_fail "the alert does not say that udisks2 had the kernel read the map"
    [ "$(head32 "$node")" = "$want_extended" ] || capx_fail "the map on $node is not the one root's own run writes"
    ls "$backups"/*.apm >/dev/null 2>&1 || capx_fail "no backup in $backups"
    [ "$(stat -c %U "$backups"/*.apm | sort -u)" = "$user" ] || capx_fail "the backup is not the user's"
    console_run 'select 3' revert
    [ $status -eq 0 ] || capx_fail "the revert answered $status"
    [ "$(head32 "$node")" = "$want_reverted" ] || capx_fail "the reverted map is not the one root's own run writes"
    # The backups, newest first: the revert's holds the extended map, the extension's the
    # first one; the user's restores put them back in turn, through udisks2 as well.
    newest=$(ls -t "$backups"/*.apm | sed -n 1p)
    oldest=$(ls -t "$backups"/*.apm | sed -n 2p)
    as_user "$prefix/bin/capx-machine" restore "$newest" "$node" || capx_fail "capx-machine restore of the revert's backup"
    [ "$(head32 "$node")" = "$want_extended" ] || capx_fail "capx-machine restore did not put the extended map back"
    as_user "$prefix/bin/capx-machine" restore "$oldest" "$node" || capx_fail "capx-machine restore of the extension's backup"
    [ "$(head32 "$node")" = "$before" ] || capx_fail "capx-machine restore did not put the first map back"
    ;;
*) capx_fail "unknown check $what" ;;
esac
echo PASS
