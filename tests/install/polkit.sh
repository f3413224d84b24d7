#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The installed polkit action, checked by the real polkit: a private system bus and polkitd in a
# mount namespace of their own (the host's /run, /root, polkit actions and rules stay as they
# are), the tree installed there, and a rule that grants an ordinary test user only the action
# org.capacityextender.run-privileged, without a password.
#
#   polkit.sh BUILD-DIR policy     pkexec of the installed executable (as the program starts its
#                                  privileged copy) runs it, as the policy's exec.path names
#                                  it; other programs stay refused
#   polkit.sh BUILD-DIR launcher   the installed launcher, run by that user on a terminal, starts
#                                  the privileged copy (a console) through pkexec, with the
#                                  settings carried
#
# Exits 77 (skipped) with the reason where the namespace or a test user cannot be had (services.sh).
set -uo pipefail
here=$(dirname "$(readlink -f "$0")")
. "$here/services.sh"
build=$(readlink -f "$1")
what=$2
skip() { capx_skip "$@"; }
fail() { capx_fail "$@"; }

if [ "${CAPX_SERVICES_INSIDE:-}" != 1 ]; then
    [ "$(id -u)" -eq 0 ] || skip "needs root, to start a system bus and polkitd"
    for tool in unshare pkexec dbus-daemon useradd runuser; do
        command -v $tool >/dev/null || fail "$tool is not installed"
    done
    user=capxpk$$
    useradd -M -N -r -s /usr/sbin/nologin $user >/dev/null 2>&1 || skip "useradd could not make a test user"
    trap 'userdel $user >/dev/null 2>&1' EXIT
    CAPX_POLKIT_USER=$user capx_services_enter "$0" "$@"
fi
capx_services_enter
user=$CAPX_POLKIT_USER

# A private /run (the system bus socket lives there) and /root (root's home for pkexec's runs).
capx_bus
mount -t tmpfs -o mode=0700 capx-root /root || skip "cannot mount a private /root"
area=$capx_area
prefix=$area/prefix

cmake --install "$build" --prefix "$prefix" >"$area/install.log" 2>&1 || { cat "$area/install.log"; fail "cmake --install"; }
exe=$prefix/lib/capacity-extender/CapacityExtender.app/Contents/MacOS/CapacityExtender
policy=$prefix/share/polkit-1/actions/org.capacityextender.policy
[ -f "$policy" ] || fail "no policy installed at $policy"
grep -q ">$exe</annotate>" "$policy" || fail "the policy's exec.path does not name $exe"

# polkit reads its actions from the system's folder only: the system's own plus ours.
mkdir "$area/rules"
cat >"$area/rules/10-capx-test.rules" <<RULES
polkit.addRule(function(action, subject) {
    if (action.id == "org.capacityextender.run-privileged" && subject.user == "$user")
        return polkit.Result.YES;
});
RULES
CAPX_EXTRA_ACTIONS=$policy capx_polkit "$area/rules"

as_user() { runuser -u "$user" -- "$@"; }

# A machine that root owns, in folders only root can write, as the privileged copy requires.
"$prefix/bin/capx-machine" demo "$area/machine" >/dev/null || fail "capx-machine demo"
machine=$area/machine/machine.plist

case $what in
policy)
    # Granted by the rule for our action only: a program without an action of its own is
    # refused, so a run of ours shows that pkexec found our action by its exec.path.
    if out=$(as_user timeout 30 pkexec /bin/true </dev/null 2>&1); then
        fail "pkexec ran /bin/true for the test user, so the rule grants more than the action: $out"
    fi
    out=$(printf 'show\n' | as_user timeout 30 pkexec "$exe" -un CAPX_UI=console CAPX_MACHINE="$machine" 2>&1)
    status=$?
    echo "$out"
    [ $status -eq 0 ] || fail "pkexec of the installed executable answered $status"
    grep -q "^item 3: Maxtor 6Y250P0$" <<<"$out" || fail "the privileged copy did not show the machine's drives"
    grep -q "$prefix/lib/capacity-extender/CapacityExtender.app/Contents/Resources/AppLogo.icns" <<<"$out" ||
        fail "the privileged copy did not find the installed bundle's resources"
    ;;
launcher)
    image=$area/machine/disk1.img
    before=$(head -c 32768 "$image" | sha256sum)
    home=$area/home
    mkdir -p "$home/state"
    chown -R "$user" "$home"
    # The privileged copy starts only from a terminal: script(1) gives the run one.
    command -v script >/dev/null || fail "script is not installed"
    out=$(cd "$home" && printf 'select 3\nextend\n\n' | as_user timeout 60 env -i PATH=/usr/bin:/bin HOME="$home" \
        CAPX_UI=console LANGUAGE=de CAPX_MACHINE="$machine" XDG_STATE_HOME="$home/state" \
        script -qec "$prefix/bin/capacity-extender" /dev/null 2>&1)
    status=$?
    echo "$out"
    [ $status -eq 0 ] || fail "the launcher answered $status"
    after=$(head -c 32768 "$image" | sha256sum)
    [ "$before" != "$after" ] || fail "the root-owned image's map is unchanged: no privileged copy wrote it"
    grep -q "Mit der zusätzlichen Kapazität" <<<"$out" || fail "no German success alert: the language was not carried"
    [ ! -e /root/.local/state/capacity-extender ] || fail "the privileged copy wrote into root's state folder"
    backups=$home/state/capacity-extender/backups
    # The replaced map is kept for the user, in the folder the user named, as the user's own.
    ls -l "$backups" 2>&1
    ls "$backups"/disk1-*.apm >/dev/null 2>&1 || fail "no backup in $backups: XDG_STATE_HOME was not carried"
    for f in "$backups" "$backups"/*; do
        [ "$(stat -c %U "$f")" = "$user" ] || fail "$f belongs to $(stat -c %U "$f"), not the user"
    done
    [ "$(stat -c %a "$backups")" = 700 ] || fail "the backups folder has mode $(stat -c %a "$backups")"
    ;;
*) fail "unknown check $what" ;;
esac
echo "polkit $what: ok"
