#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Makes the Debian package: builds the application alone (no tests, no test settings) in BUILD-DIR
# with the prefix /usr and Debian's hardening flags, then `cpack -G DEB` there. The last line of
# its output is the package's path, BUILD-DIR/capacity-extender_VERSION_ARCH.deb.
#
#   packaging/deb.sh [BUILD-DIR]      (default: build-deb in the source tree)
#
# The package's Maintainer field and its changelog name the packager, from DEBEMAIL and
# DEBFULLNAME as Debian's own tools take them.
set -euo pipefail
if [ -z "${DEBEMAIL:-}" ] || [ -z "${DEBFULLNAME:-}" ]; then
    echo "packaging/deb.sh: set DEBFULLNAME and DEBEMAIL to the packager's name and address, which the package names as its maintainer" >&2
    exit 2
fi
case "$DEBFULLNAME$DEBEMAIL" in
*[$'\n\r<>']*)
    echo "packaging/deb.sh: DEBFULLNAME and DEBEMAIL must be one line each, without < or >" >&2
    exit 2
    ;;
esac
source=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$source/build-deb}")
cd "$source"
. scripts/deps.sh
capx_install_deps "${capx_packages[@]}" dpkg-dev

# The flags every Debian package is built with (format checks, stack protector, fortified calls,
# read-only relocations bound at start).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
capx_build "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DCAPX_DEB_MAINTAINER="$DEBFULLNAME <$DEBEMAIL>" -DCAPX_TESTS=OFF -DCAPX_TEST_SETTINGS=OFF -DCAPX_SANITIZE=OFF -DCAPX_INSTALL_LICENSE=OFF \
    -DCMAKE_C_FLAGS="$cppflags $(dpkg-buildflags --get CFLAGS)" \
    -DCMAKE_CXX_FLAGS="$cppflags $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    -DCMAKE_MODULE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    -DCMAKE_SHARED_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >&2
rm -f "$build"/capacity-extender_*.deb
(cd "$build" && cpack -G DEB --config CPackConfig.cmake) >&2
deb=$(ls "$build"/capacity-extender_*.deb)
echo "$deb"
