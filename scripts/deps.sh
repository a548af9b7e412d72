#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing the clock need, when any is
# missing. Sourced or run by the other scripts; does nothing when everything is there.
set -euo pipefail

VYR_PACKAGES=(
    cmake make g++ libgcc-12-dev pkg-config
    qtbase5-dev qtbase5-dev-tools
    xvfb xauth x11-apps x11-utils imagemagick
    libx11-dev libxdamage-dev
    clang-14 libclang-rt-14-dev
    procps tzdata iproute2
)

missing=()
for p in "${VYR_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
