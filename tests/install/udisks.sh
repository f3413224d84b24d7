#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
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
#   udisks.sh BUILD-DIR password   the user's own password (polkit's auth_self_keep), asked in the
#                                  terminal by the pkttyagent that the console starts
#   udisks.sh BUILD-DIR noload-window  a machine that does not load, from a window: an alert
#                                  in the user's window says why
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
# A test build: its window is worked by a script of clicks, which only test builds read.
CAPX_TEST_INSTALL=1 cmake --install "$build" --prefix "$prefix" >"$area/install.log" 2>&1 || { cat "$area/install.log"; capx_fail "cmake --install"; }
exe=$prefix/lib/capacity-extender/CapacityExtender.app/Contents/MacOS/CapacityExtender
launcher=$prefix/bin/capacity-extender
export CAPX_EXTRA_ACTIONS=$prefix/share/polkit-1/actions/org.capacityextender.policy

mkdir -p "$area/rules"
# The user holds udisks2's actions for opening and rescanning a system device (not in the
# refused check), and the program's own action: whatever a user holds gives them no root.
if [ "$what" = password ]; then
    # The user's own password, asked once and kept for a while, as desktops ask for removable media.
    echo "$user:capx-$$-pw" | chpasswd || capx_fail "chpasswd"
    cat >"$area/rules/10-capx-test.rules" <<RULES
polkit.addRule(function(action, subject) {
    if ((action.id == "org.freedesktop.udisks2.open-device-system" ||
         action.id == "org.freedesktop.udisks2.rescan") && subject.user == "$user")
        return polkit.Result.AUTH_SELF_KEEP;
});
RULES
elif [ "${what%-*}" != refused ]; then
    cat >"$area/rules/10-capx-test.rules" <<RULES
polkit.addRule(function(action, subject) {
    if ((action.id == "org.freedesktop.udisks2.open-device-system" ||
         action.id == "org.freedesktop.udisks2.open-device" ||
         action.id == "org.freedesktop.udisks2.rescan" ||
         action.id == "org.capacityextender.run-privileged") && subject.user == "$user")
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
ourns=$(readlink /proc/self/ns/mnt)
program_processes() {
    local dir
    for dir in $(find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$prefix/*" -printf '%h\n' 2>/dev/null); do
        [ "$(readlink "$dir/ns/mnt")" = "$ourns" ] || continue
        awk -v pid=${dir#/proc/} -v exe="$(readlink $dir/exe)" '/^PPid:/ { ppid = $2 } /^Uid:/ { print pid, $2, $3, $4, $5, ppid, exe }' "$dir/status" 2>/dev/null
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
    capx_until "$area/out" capx_holds "$area/out" '^popup value'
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

# An Xvfb display of the test's own; the user may draw on it (it has no access control).
start_display() {
    command -v Xvfb >/dev/null || capx_fail "Xvfb is not installed"
    command -v cc >/dev/null || capx_fail "no C compiler"
    mkfifo "$area/display"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$area/display" >"$area/xvfb.log" 2>&1 &
    capx_pids+=($!)
    local number= line=
    read -r -t 30 number <"$area/display" || { cat "$area/xvfb.log"; capx_fail "Xvfb did not start"; }
    display=:$number
    # The display's XSETTINGS, owned by the user as any user of a display can own them, name a
    # GTK module that notes the IDs of every process that loads it: each GTK process of the
    # program is seen for certain, and a module named by the user must never run as root.
    xs=$area/xs
    mkdir -p "$xs"
    chmod 0755 "$xs"
    marker=$xs/loaded
    : >"$marker"
    chmod 0666 "$marker"
    cc -shared -fPIC -DMARKER="\"$marker\"" -o "$xs/module.so" "$here/xsettings/module.c" || capx_fail "the module"
    cc -o "$xs/owner" "$here/xsettings/owner.c" -lX11 || capx_fail "the XSETTINGS owner"
    mkfifo "$xs/ready"
    as_user DISPLAY="$display" "$xs/owner" "$xs/module.so" >"$xs/ready" 2>"$xs/owner.log" &
    capx_pids+=($!)
    read -r -t 30 line <"$xs/ready"
    [ "$line" = ready ] || { cat "$xs/owner.log"; capx_fail "the XSETTINGS owner did not start"; }
}

# Watches the processes of the program while it runs (from start_watch to stop_watch): a
# window run cannot be held at a point of its own, so its processes are looked at again and
# again, besides those that the display's module notes (every GTK process, for certain).
start_watch() {
    rm -f "$area/watch.stop" "$area/uids"
    : >"$area/uids"
    (while [ ! -e "$area/watch.stop" ]; do program_processes >>"$area/uids"; done) &
    watcher=$!
}
stop_watch() {
    touch "$area/watch.stop"
    wait $watcher
    check_uids "$area/uids"
}

# The window as the user, on the display, with a script of clicks; the output in $out. GTK and
# GLib keep caches to the end of the process; a sanitizer build is told so.
cp "$here/../../platform/ui/gtk-lsan.supp" "$area/gtk-lsan.supp"
window_run() {  # window_run MACHINE SCRIPT
    start_watch
    out=$(as_user DISPLAY="$display" CAPX_UI=gtk CAPX_MACHINE="$1" CAPX_GTK_SCRIPT="$2" \
        LSAN_OPTIONS="suppressions=$area/gtk-lsan.supp:print_suppressions=0" timeout 120 "$launcher" 2>&1)
    status=$?
    echo "$out"
    touch "$area/watch.stop"
    wait $watcher
    awk '{ print $1, $2, $3, $3, $3, "-", "gtk-module" }' "$marker" >>"$area/uids"
    : >"$marker"
    check_uids "$area/uids"
}

case $what in
console | window | xsettings | refused-console | refused-window | password)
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
window)
    start_display
    before=$(head32 "$node")
    reference
    window_run "$node" "select 3; show; click 1; read; dismiss"
    [ $status -eq 0 ] || capx_fail "the window's run answered $status"
    grep -q '^GTK MainWindow push 1 "Extend Capacity Now"' <<<"$out" || capx_fail "the main window was not shown"
    grep -q "^GTK alert .*primary .A new drive volume has been created.*secondary .*udisks2 had the kernel read the disk" \
        <<<"$out" || capx_fail "no success alert in the window that says what udisks2 had the kernel do"
    [ "$(head32 "$node")" = "$want_extended" ] || capx_fail "the map on $node is not the one root's own run writes"
    window_run "$node" "select 3; click 2; dismiss"
    [ $status -eq 0 ] || capx_fail "the window's revert answered $status"
    grep -q "^ALERT Note: The Extended Partition has been reverted" <<<"$out" || capx_fail "no alert for the revert"
    [ "$(head32 "$node")" = "$want_reverted" ] || capx_fail "the reverted map is not the one root's own run writes"
    newest=$(ls -t "$backups"/*.apm | sed -n 1p)
    oldest=$(ls -t "$backups"/*.apm | sed -n 2p)
    as_user "$prefix/bin/capx-machine" restore "$newest" "$node" || capx_fail "capx-machine restore of the revert's backup"
    as_user "$prefix/bin/capx-machine" restore "$oldest" "$node" || capx_fail "capx-machine restore of the extension's backup"
    [ "$(head32 "$node")" = "$before" ] || capx_fail "capx-machine restore did not put the first map back"
    ;;
xsettings)
    start_display
    # The window on the loop device, through udisks2: the module runs in the user's process.
    window_run "$node" "select 3; click 1; dismiss"
    [ $status -eq 0 ] || capx_fail "the window's run answered $status"
    awk -v u="$(id -u "$user")" '$2 == u && $7 == "gtk-module" { found = 1 } END { exit !found }' "$area/uids" ||
        capx_fail "GTK did not load the module that the display names: the check proves nothing"

    # A root-owned image file, which udisks2 does not open, with the program's own action
    # held: from a window nothing is started but an alert in the user's window ...
    file=$area/root-only.img
    cp --sparse=always "$area/demo/disk1.img" "$file"
    chmod 0600 "$file"
    filebefore=$(head32 "$file")
    window_run "$file" "read; dismiss"
    [ $status -eq 3 ] || capx_fail "the window's run on a root-owned image answered $status, not 3"
    grep -q "^GTK alert .*primary .A drive of this machine can be opened only with administrator rights.*sudo capacity-extender in a terminal" \
        <<<"$out" || capx_fail "no alert in the user's window saying what is needed"
    # ... and from a terminal the privileged copy is a console, though a display is named.
    out=$(printf 'select 3\nextend\n\n' | as_user DISPLAY="$display" CAPX_UI=gtk CAPX_MACHINE="$file" \
        LSAN_OPTIONS="suppressions=$area/gtk-lsan.supp:print_suppressions=0" timeout 120 script -qec "$launcher" /dev/null 2>&1)
    status=$?
    echo "$out"
    [ $status -eq 0 ] || capx_fail "the privileged copy from a terminal answered $status"
    grep -q "ALERT .*new drive volume has been created" <<<"$out" || capx_fail "the console did not extend the image"
    [ "$(head32 "$file")" != "$filebefore" ] || capx_fail "the root-owned image is unchanged"
    cat "$marker"
    if awk '$2 == 0 || $3 == 0 { found = 1 } END { exit !found }' "$marker"; then
        capx_fail "the display's module ran as root"
    fi
    awk -v u="$(id -u "$user")" '$2 != u || $3 != u { bad = 1 } END { exit bad }' "$marker" ||
        capx_fail "the display's module ran as another user than the one who started the program"
    ;;
refused-console | refused-window)
    before=$(head32 "$node")
    if [ "$what" = refused-console ]; then
        out=$(printf 'select 3\nextend\n' | as_user CAPX_UI=console CAPX_MACHINE="$node" timeout 120 "$launcher" 2>&1)
        status=$?
        echo "$out"
        grep -q "^ALERT Error: The drive $node cannot be opened\.$" <<<"$out" || capx_fail "no alert for $node"
        grep -q "^  The authorisation to open it was refused" <<<"$out" || capx_fail "the alert does not say why"
    else
        start_display
        window_run "$node" "read; dismiss"
        grep -q "^GTK alert .*primary .The drive $node cannot be opened\.. secondary .The authorisation to open it was refused" \
            <<<"$out" || capx_fail "no alert in the window saying that the authorisation was refused"
    fi
    [ $status -ne 0 ] || capx_fail "the refused run answered 0"
    [ "$(head32 "$node")" = "$before" ] || capx_fail "the map on $node changed"
    [ ! -e "$backups" ] || [ -z "$(ls -A "$backups")" ] || capx_fail "a backup was made: $(ls "$backups")"
    ;;
nobus-window | nobus-sudo)
    # udisks2 does not run on this bus: a root-owned image needs the privileged copy.
    file=$area/root-only.img
    cp --sparse=always "$area/demo/disk1.img" "$file"
    chmod 0600 "$file"
    before=$(head32 "$file")
    if [ "$what" = nobus-window ]; then
        start_display
        window_run "$file" "read; dismiss"
        [ $status -eq 3 ] || capx_fail "the window's run answered $status, not 3"
        grep -q "^GTK alert .*primary .A drive of this machine can be opened only with administrator rights.*install udisks2" \
            <<<"$out" || capx_fail "no alert in the user's window saying what is needed"
        [ "$(head32 "$file")" = "$before" ] || capx_fail "the image changed"
    else
        # sudo as a user types it in a terminal (script's pty), allowed for this program only.
        command -v sudo >/dev/null || capx_fail "sudo is not installed"
        mkdir -p "$area/sudoers"
        echo "$user ALL=(root) NOPASSWD:SETENV: $launcher" >"$area/sudoers/capx-test"
        chmod 0440 "$area/sudoers/capx-test"
        mount --bind "$area/sudoers" /etc/sudoers.d || capx_skip "cannot mount sudo's folder"
        start_display
        out=$(printf 'select 3\nextend\n\n' | as_user timeout 120 script -qec \
            "sudo DISPLAY=$display CAPX_UI=gtk CAPX_MACHINE=$file XDG_STATE_HOME=$home/state $launcher" /dev/null 2>&1)
        status=$?
        echo "$out"
        [ $status -eq 0 ] || capx_fail "sudo's run answered $status"
        grep -q "ALERT .*new drive volume has been created" <<<"$out" || capx_fail "the console did not extend the image"
        [ "$(head32 "$file")" != "$before" ] || capx_fail "the image is unchanged"
        ls "$backups"/*.apm >/dev/null 2>&1 || capx_fail "no backup for the user"
    fi
    ;;
password)
    # On a terminal without a desktop agent the program starts pkttyagent for itself: the
    # password is asked in the terminal (script's pty), once, and given there.
    command -v pkttyagent >/dev/null || capx_fail "pkttyagent is not installed"
    before=$(head32 "$node")
    fifo=$area/pty.in
    mkfifo "$fifo"
    as_user CAPX_UI=console CAPX_MACHINE="$node" timeout 120 script -qfec "$launcher" /dev/null <"$fifo" >"$area/pty.out" 2>&1 &
    run=$!
    exec {writer}>"$fifo"
    capx_until "$area/pty.out" capx_holds "$area/pty.out" Password
    grep -q "Password" "$area/pty.out" || { cat "$area/pty.out"; capx_fail "no password was asked in the terminal"; }
    echo "capx-$$-pw" >&$writer
    capx_until "$area/pty.out" capx_holds "$area/pty.out" help
    printf 'select 3\nextend\n' >&$writer
    # The rescan is an action of its own: its password is asked after the write.
    capx_until "$area/pty.out" capx_holds "$area/pty.out" Password 2
    echo "capx-$$-pw" >&$writer
    capx_until "$area/pty.out" capx_holds "$area/pty.out" "new drive volume"
    echo >&$writer
    exec {writer}>&-
    wait $run
    status=$?
    cat "$area/pty.out"
    [ $status -eq 0 ] || capx_fail "the run answered $status"
    # Once for opening the device (kept for the write), once for the rescan.
    [ "$(grep -c "Password" "$area/pty.out")" -eq 2 ] || capx_fail "the password was not asked twice"
    grep -q "AUTHENTICATING FOR org.freedesktop.udisks2.open-device-system" "$area/pty.out" || capx_fail "not asked for opening"
    grep -q "new drive volume has been created" "$area/pty.out" || capx_fail "no extension"
    grep -q "udisks2 had the kernel read the disk" "$area/pty.out" || capx_fail "the alert does not say what the rescan did"
    [ "$(head32 "$node")" != "$before" ] || capx_fail "the map is unchanged"
    ;;
noload-window)
    # A machine that does not load, from a window: the user sees why in an alert there.
    start_display
    window_run "$area/no-such-machine.plist" "read; dismiss"
    [ $status -eq 1 ] || capx_fail "the run answered $status, not 1"
    grep -q "^GTK alert .*primary .The machine cannot be loaded\.. secondary .*no-such-machine.plist" <<<"$out" ||
        capx_fail "no alert in the user's window saying why the machine does not load"
    ;;
*) capx_fail "unknown check $what" ;;
esac
echo PASS
