# SPDX-License-Identifier: GPL-2.0-or-later
# The system's services for a test, each started and stopped by the test by its PID, inside a
# private mount namespace (the host's /run, polkit rules and actions, udev rules stay as they
# are): a private system bus, polkitd, and udisksd with a udev daemon that knows the test's
# loop devices only (a blkid import rule and udisks2's own rules, nothing else).
#
#   . services.sh
#   capx_services_enter "$0" "$@"     re-runs the script in a private mount namespace (as root;
#                                     exits 77 with the reason where it cannot be had)
#   capx_bus                          a private /run and the system bus on /run/dbus
#   capx_polkit RULES-FOLDER          polkitd, with the system's actions plus those of
#                                     $CAPX_EXTRA_ACTIONS, and only the rules of RULES-FOLDER
#   capx_udev                         systemd-udevd with the test's rules only
#   capx_loop IMAGE                   sets IMAGE up as a loop device (in $capx_loop_node), with
#                                     udev's properties for it
#   capx_udisks                       udisksd, once every loop device of the test is set up
#   capx_until PATH COMMAND...        runs COMMAND until it succeeds, woken by each change in
#                                     PATH (inotify), 60 s at most
#   capx_holds FILE PATTERN [COUNT]   whether FILE holds COUNT (1) lines matching PATTERN
#
# Every service is stopped, and every loop device detached, when the script ends.

capx_skip() { echo "SKIP: [machine] $*"; exit 77; }
capx_fail() { echo "FAIL: $*"; exit 1; }

capx_pids=()
capx_loops=()
capx_services_cleanup() {
    local p l
    for p in "${capx_pids[@]}"; do kill "$p" 2>/dev/null; done
    for p in "${capx_pids[@]}"; do wait "$p" 2>/dev/null; done
    for l in "${capx_loops[@]}"; do losetup -d "$l" 2>/dev/null; done
}

capx_tool() {  # capx_tool NAME CANDIDATES...: the first executable candidate, or a skip
    local name=$1 p
    shift
    for p in "$@"; do [ -x "$p" ] && { echo "$p"; return 0; }; done
    return 1
}

capx_services_enter() {
    [ "${CAPX_SERVICES_INSIDE:-}" = 1 ] && { trap capx_services_cleanup EXIT; return 0; }
    [ "$(id -u)" -eq 0 ] || capx_skip "needs root, to start a system bus and its services"
    command -v unshare >/dev/null || capx_skip "unshare is not installed"
    unshare --mount --propagation private true 2>/dev/null || capx_skip "no mount namespace can be made here"
    # Not exec'd: the caller's own traps (a test user to remove) run once the inside has ended.
    CAPX_SERVICES_INSIDE=1 unshare --mount --propagation private "$@"
    exit $?
}

capx_until() {
    local watch=$1 end=$((SECONDS + 60))
    shift
    [ -e "$watch" ] || : >>"$watch"  # appending never cuts what a writer has put there
    until "$@"; do
        [ $SECONDS -lt $end ] || return 1
        # A change made between the command and the watch is seen by the next round, a second
        # later at the most.
        inotifywait -qq -t 1 -e modify,create,close_write,moved_to,attrib "$watch" >/dev/null 2>&1
    done
}

capx_holds() { [ "$(grep -c -- "$2" "$1" 2>/dev/null)" -ge "${3:-1}" ]; }

# A name of its own, so that no other test's processes (in their own /run) are taken for ours.
capx_area=/run/capx-services-$$

capx_bus() {
    command -v dbus-daemon >/dev/null || capx_fail "dbus-daemon is not installed"
    mount -t tmpfs -o mode=0755 capx-run /run || capx_skip "cannot mount a private /run"
    mkdir -p /run/dbus $capx_area
    chmod 0755 $capx_area
    cat >"$capx_area/bus.conf" <<'BUS'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
BUS
    export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/dbus/system_bus_socket
    # The daemon prints its address once it listens; the FIFO's reader waits for that line.
    mkfifo "$capx_area/bus.address"
    dbus-daemon --config-file="$capx_area/bus.conf" --nofork --nopidfile --print-address=3 3>"$capx_area/bus.address" \
        >"$capx_area/bus.log" 2>&1 &
    capx_pids+=($!)
    local address=
    read -r -t 30 address <"$capx_area/bus.address"
    [ -S /run/dbus/system_bus_socket ] || { cat "$capx_area/bus.log"; capx_fail "the private system bus did not start"; }
}

capx_wait_name() {  # capx_wait_name NAME LOG: waits (30 s at most) for NAME on the system bus
    gdbus wait --system --timeout 30 "$1" || { cat "$2"; capx_fail "$1 did not appear on the private system bus"; }
}

capx_polkit() {
    local rules=$1 polkitd
    polkitd=$(capx_tool polkitd /usr/lib/polkit-1/polkitd /usr/libexec/polkitd) || capx_fail "polkitd is not installed"
    mkdir -p "$capx_area/actions"
    cp /usr/share/polkit-1/actions/*.policy "$capx_area/actions/" 2>/dev/null
    [ -n "${CAPX_EXTRA_ACTIONS:-}" ] && cp $CAPX_EXTRA_ACTIONS "$capx_area/actions/"
    mount --bind "$capx_area/actions" /usr/share/polkit-1/actions || capx_skip "cannot mount polkit's actions folder"
    mkdir -p /etc/polkit-1/rules.d "$capx_area/no-rules"
    mount --bind "$rules" /etc/polkit-1/rules.d || capx_skip "cannot mount polkit's rules folder"
    # The system's own rules folder (udisks2's and others' defaults) stays out as well.
    [ -d /usr/share/polkit-1/rules.d ] && mount --bind "$capx_area/no-rules" /usr/share/polkit-1/rules.d
    "$polkitd" --no-debug >"$capx_area/polkitd.log" 2>&1 &
    capx_pids+=($!)
    capx_wait_name org.freedesktop.PolicyKit1 "$capx_area/polkitd.log"
}

capx_udev() {
    local udevd
    udevd=$(capx_tool systemd-udevd /lib/systemd/systemd-udevd /usr/lib/systemd/systemd-udevd) ||
        capx_fail "systemd-udevd is not installed"
    [ -f /usr/lib/udev/rules.d/80-udisks2.rules ] || capx_fail "udisks2's udev rules are not installed"
    mkdir -p /run/udev/rules.d "$capx_area/no-udev-rules"
    echo 'SUBSYSTEM=="block", IMPORT{builtin}="blkid"' >/run/udev/rules.d/10-capx-blkid.rules
    cp /usr/lib/udev/rules.d/80-udisks2.rules /run/udev/rules.d/
    mount --bind "$capx_area/no-udev-rules" /usr/lib/udev/rules.d || capx_skip "cannot mount udev's rules folder"
    mount --bind "$capx_area/no-udev-rules" /etc/udev/rules.d 2>/dev/null
    "$udevd" >"$capx_area/udevd.log" 2>&1 &
    capx_pids+=($!)
    # It answers once its control socket is there (or it has ended).
    local udevd_pid=${capx_pids[-1]}
    capx_udev_up() { [ -S /run/udev/control ] || ! kill -0 "$udevd_pid" 2>/dev/null; }
    capx_until /run/udev capx_udev_up
    udevadm control --ping --timeout=30 || { cat "$capx_area/udevd.log"; capx_fail "systemd-udevd did not start"; }
}

capx_loop() {
    capx_loop_node=$(losetup -f --show -P "$1" 2>&1) || capx_skip "no loop device can be made here: $capx_loop_node"
    capx_loops+=("$capx_loop_node")
    udevadm trigger --settle --action=change "$capx_loop_node" || capx_fail "udevadm trigger $capx_loop_node"
}

capx_udisks() {
    local udisksd
    udisksd=$(capx_tool udisksd /usr/libexec/udisks2/udisksd /usr/lib/udisks2/udisksd) || capx_fail "udisksd is not installed"
    mkdir -p /var/lib/udisks2 "$capx_area/udisks-state"
    mount --bind "$capx_area/udisks-state" /var/lib/udisks2
    "$udisksd" >"$capx_area/udisksd.log" 2>&1 &
    capx_pids+=($!)
    capx_wait_name org.freedesktop.UDisks2 "$capx_area/udisksd.log"
    # udisksd takes the devices udev knows when it starts.
    local l
    for l in "${capx_loops[@]}"; do
        gdbus call --system --dest org.freedesktop.UDisks2 --object-path /org/freedesktop/UDisks2/Manager \
            --method org.freedesktop.UDisks2.Manager.GetBlockDevices '{}' | grep -q "block_devices/${l#/dev/}'" ||
            { cat "$capx_area/udisksd.log"; capx_fail "udisksd does not list $l"; }
    done
}
