#!/usr/bin/env bash
# Installs the Debian packages one command needs. Quick when all are present.
# usage: setup.sh build|release|develop|test
#   build    make demo: both plug-ins, the render tool, the demo and the
#            editor screenshots under Wine
#   release  make release: the release trees (with the tests they carry) and
#            the installer
#   develop  make build-native and the other developer trees: the above, and
#            what their tests and benchmarks are built with
#   test     make test: all of the above, and the tools and hosts the tests run
set -euo pipefail

build=(
    cmake ninja-build make g++ pkg-config
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    libsndfile1-dev lv2-dev libcairo2-dev libfontconfig-dev libxcb1-dev
    libstb-dev wine64 xvfb fonts-liberation2 sox
)
# A release tree configures the suites it runs (GoogleTest, lilv) and the
# table generators (MPFR).
release=(
    "${build[@]}"
    googletest libgtest-dev liblilv-dev libmpfr-dev libgmp-dev
    nsis zip unzip
    help2man pandoc
    dpkg-dev fakeroot lintian
)
develop=(
    "${release[@]}"
    clang libclang-rt-14-dev libbenchmark-dev libx11-dev libxtst-dev
)
test=(
    "${develop[@]}"
    clang-format x11-utils valgrind gnuplot-nox
    lilv-utils sordi ecasound jalv jackd2 ardour audacity man-db debootstrap qtractor
)

case ${1:-} in
build) packages=("${build[@]}") ;;
release) packages=("${release[@]}") ;;
develop) packages=("${develop[@]}") ;;
test) packages=("${test[@]}") ;;
*)
    echo "usage: $0 build|release|develop|test" >&2
    exit 2
    ;;
esac

missing() {
    local p status
    for p in "${packages[@]}"; do
        status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
        [[ $status == "install ok installed" ]] || echo "$p"
    done
}

mapfile -t absent < <(missing)
if ((${#absent[@]})); then
    # make -j may start two of these at once: one installs, the other then
    # finds what it needs there.
    exec 9>"${TMPDIR:-/tmp}/thudmore-setup.lock"
    flock 9
    mapfile -t absent < <(missing)
fi
if ((${#absent[@]})); then
    echo "setup: installing ${absent[*]}"
    sudo=()
    ((EUID == 0)) || sudo=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -q
    "${sudo[@]}" apt-get install -y -q --no-install-recommends "${absent[@]}"
fi
