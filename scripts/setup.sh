#!/usr/bin/env bash
# Installs the Debian packages the build and tests need. Quick when all are present.
set -euo pipefail

packages=(
    cmake ninja-build make g++ clang clang-format libclang-rt-14-dev
    googletest libgtest-dev libbenchmark-dev
    libmpfr-dev libgmp-dev libstb-dev pkg-config
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    wine64 xvfb x11-utils fonts-liberation2
    sox valgrind
    nsis zip unzip
    help2man
    ardour audacity libsndfile1-dev gnuplot-nox
    lv2-dev liblilv-dev lilv-utils sordi ecasound
    libcairo2-dev libfontconfig-dev libx11-dev libxcb1-dev libxtst-dev jalv jackd2
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ $status == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    sudo=()
    ((EUID == 0)) || sudo=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -q
    "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
