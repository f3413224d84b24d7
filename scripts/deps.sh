# Installs the Debian packages the build and the tests need, only those that are missing.
# Sourced by ./run and ./test.

capx_packages=(build-essential cmake ninja-build pkg-config libgtest-dev libplist-dev libicns-dev
               libgtk-3-dev libblkid-dev adwaita-icon-theme parted util-linux hfsutils xvfb xz-utils)

capx_install_deps() {
    local missing=()
    local p
    for p in "${capx_packages[@]}"; do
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
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir"
}
