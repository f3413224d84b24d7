# SPDX-License-Identifier: GPL-2.0-or-later
# Installs the Debian packages the build and the tests need, only those that are missing.
# Sourced by ./run and ./test (which also installs the test packages and the fuzz build's).

capx_packages=(build-essential cmake ninja-build pkg-config libgtest-dev libplist-dev libicns-dev
               libgtk-3-dev libblkid-dev adwaita-icon-theme libpng-dev icnsutils parted util-linux hfsutils xvfb xz-utils)
# Only for the tests: the installed tree's validators and the manual reader; a system bus with
# polkit for the privileged copy (installing pkexec changes how a user's run elevates, so ./run
# leaves these out).
capx_test_packages=(desktop-file-utils appstream man-db groff-base python3 dbus-daemon dbus-bin pkexec polkitd)
# Counting the path look-ups of a start (tests/e2e/DevicesAtStart_test.cpp).
capx_test_packages+=(strace)
# The tools that make file systems as a user would (ext4 images, FUSE).
# udev and udisks2 for the road to devices a user may not open (installing udisks2 changes how a
# user's run reaches its devices, so ./run leaves it out), sudo and script for the console under
# sudo on a terminal, Xlib for the test's display settings owner.
capx_test_packages+=(udisks2 udev libglib2.0-bin sudo bsdutils libx11-dev)
# inotifywait, for the service tests' waits on what another process writes.
capx_test_packages+=(inotify-tools)
# The tools that make file systems as a user would (ext4 images, FUSE).
capx_test_packages+=(e2fsprogs fuse2fs fuse3)
# The file systems that the revert must not free (mkfs of ext4, vfat, exFAT, NTFS).
capx_test_packages+=(dosfstools exfatprogs ntfs-3g)
# What makes and checks the Debian package (dpkg-shlibdeps and dpkg-buildflags, lintian).
capx_test_packages+=(dpkg-dev lintian binutils)
# The window tests: an accessibility bus with its Python client, a headless Wayland compositor
# and xprop.
capx_test_packages+=(at-spi2-core gir1.2-atspi-2.0 python3-gi weston x11-utils)

# bench/run's peers: libxml2's stream reader (bench/stream-read.c).
capx_bench_packages=(libxml2-dev)

# The fuzz build (./test): clang with libFuzzer and the sanitizer runtimes.
capx_fuzz_packages=(clang libclang-rt-14-dev)

capx_install_deps() {  # capx_install_deps [packages...]: the build's packages when none are named
    local wanted=("$@")
    [ ${#wanted[@]} -eq 0 ] && wanted=("${capx_packages[@]}")
    local missing=()
    local p
    for p in "${wanted[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}" >&2
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1; then
            sudo=(sudo)
        else
            echo "These packages are missing and this user cannot install them: ${missing[*]}" >&2
            return 1
        fi
    fi
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
}

capx_build() {  # capx_build DIR [cmake options...]
    local dir=$1
    shift
    # Two builds of one folder at once (two ./run, or tests that start ./run side by side) break
    # each other's ninja logs; the second waits for the first, which leaves it nothing to do. The
    # lock is let go before the caller goes on, so a running program never holds it.
    mkdir -p "$dir"
    local lock status=0
    exec {lock}>"$dir/.capx-build.lock"
    flock "$lock"
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null && cmake --build "$dir" || status=$?
    exec {lock}>&-
    return $status
}
