#!/usr/bin/env bash
# The Linux release files against the oldest distribution the read-me names,
# Debian 11 (glibc 2.31, the C++ runtime of GCC 10).
# usage: old_userland.sh symbol_versions|old_userland
#   symbol_versions  every ELF file in the tarball and the Debian package
#                    needs no GLIBC, GLIBCXX or CXXABI version newer than
#                    Debian 11 has, and none needs the C++ runtime or libgcc
#                    as a library
#   old_userland     a Debian 11 userland (debootstrap from Debian's archive,
#                    kept as a tarball in the cache between runs, unpacked for
#                    the run and removed after it) loads each plug-in file and
#                    plays noise through it, in a chroot: the render tool on
#                    the VST 2 plug-in, old_userland_host on the LV2, VST 3
#                    and CLAP ones, the LV2 window loaded; every output the same bits as
#                    thudmore-host gives natively on this tree's Thudmore.so
# Environment, set by tests/release/CMakeLists.txt: RELEASE_DIST,
# RELEASE_VERSION, RELEASE_WORK, RELEASE_HOST and RELEASE_SIGNAL (thudmore-host
# and e2e_signal), RELEASE_SO (this tree's Thudmore.so), RELEASE_OLD_HOST and
# RELEASE_WAV_RAW. THUDMORE_CACHE (default ~/.cache/thudmore) holds the
# userland; THUDMORE_DEBIAN_MIRROR is the archive it comes from.
set -euo pipefail
source "$(dirname "$0")/../support/checks.sh" "$RELEASE_WORK"
top=Thudmore-$RELEASE_VERSION-linux-x86_64
tarball=$RELEASE_DIST/$top.tar.gz
[[ -f $tarball ]] || { echo "FAIL: no $tarball; run make release first" >&2; exit 1; }
tar -xzf "$tarball" -C "$work"
files=$work/$top

# What Debian 11 has: glibc 2.31, and libstdc++ of GCC 10.
declare -A newest=([GLIBC]=2.31 [GLIBCXX]=3.4.28 [CXXABI]=1.3.12)
# The Linux files the tarball must hold; any other ELF file is checked too.
programs=(thudmore-render)
modules=(Thudmore.so thudmore.lv2/thudmore.so thudmore.lv2/thudmore_ui.so
    Thudmore.vst3/Contents/x86_64-linux/Thudmore.so Thudmore.clap)

# The versions FILE requires, one "NAME VERSION" a line (GLIBC 2.17).
required_versions() {
    readelf -V --wide "$1" |
        sed -n '/Version needs section/,$s/.*Name: \([A-Z]*\)_\([0-9.]*\) .*/\1 \2/p' | sort -u
}

# The ELF files under DIR, one a line, by their paths in it.
elf_files() {
    local f
    while IFS= read -r -d '' f; do
        [[ $(head -c 4 "$f" | od -An -c | tr -d ' ') == 177ELF ]] && echo "${f#"$1"/}"
    done < <(find "$1" -type f -print0) | sort
}

# check_elf DIR FILE: FILE needs no version newer than Debian 11 has, nor the
# C++ runtime or libgcc as a library (each carries its own: a host may have
# loaded another libstdc++ first, or an older one, and Debian 11's lacks calls
# ours make). Prints the newest version of each kind it needs.
check_elf() {
    local name version limit line
    required_versions "$1/$2" >"$work/versions"
    line=$(for name in GLIBC GLIBCXX CXXABI; do
        awk -v n="$name" '$1 == n { print $2 }' "$work/versions" | sort -V | tail -1 |
            sed "s/^/${name}_/"
    done | tr '\n' ' ')
    echo "$2: ${line:-no versioned symbols}"
    while read -r name version; do
        limit=${newest[$name]:-}
        [[ -n $limit ]] || continue
        [[ $(printf '%s\n' "$version" "$limit" | sort -V | tail -1) == "$limit" ]] ||
            fail "$2 needs ${name}_$version, newer than Debian 11's ${name}_$limit"
    done <"$work/versions"
    if readelf -d "$1/$2" | grep -qE 'NEEDED.*\[(libstdc\+\+|libgcc_s)\.so'; then
        fail "$2 needs the C++ runtime or libgcc as a library"
    fi
}

case_symbol_versions() {
    local f
    diff -u <(printf '%s\n' "${programs[@]}" "${modules[@]}" | sort) <(elf_files "$files") ||
        fail "the tarball's ELF files"
    for f in $(elf_files "$files"); do
        check_elf "$files" "$f"
    done
    # The Debian package's, where the release has one.
    local deb=$RELEASE_DIST/thudmore_${RELEASE_VERSION}_amd64.deb
    if [[ -f $deb ]]; then
        dpkg-deb -x "$deb" "$work/deb"
        [[ $(elf_files "$work/deb" | wc -l) -ge ${#modules[@]} ]] || fail "the package's ELF files"
        for f in $(elf_files "$work/deb"); do
            check_elf "$work/deb" "$f"
        done
    fi
    return 0
}

# The userland: Debian 11's base and the libraries the files link.
suite=bullseye
packages=libsndfile1,libcairo2,libfontconfig1,libxcb1
mirror=${THUDMORE_DEBIAN_MIRROR:-http://deb.debian.org/debian}
cache=${THUDMORE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/thudmore}
userland=$cache/debian-$suite-$(printf '%s' "$packages" | sha256sum | cut -c1-12).tar

# Makes the userland's tarball once; a second run at once waits for the first.
ensure_userland() {
    mkdir -p "$cache"
    exec 8>"$userland.lock"
    flock 8
    if [[ ! -f $userland ]]; then
        local made=$work/debootstrap
        echo "making the Debian 11 userland (debootstrap $suite from $mirror)"
        # In a mount namespace of its own: what debootstrap mounts in the
        # target goes with it, however it ends.
        if ! unshare --mount --propagation private \
            debootstrap --variant=minbase --include="$packages" "$suite" "$made" "$mirror" \
            >"$work/debootstrap.log" 2>&1; then
            tail -20 "$work/debootstrap.log" >&2
            rm -rf --one-file-system "$made"
            exec 8>&-
            return 1
        fi
        tar -C "$made" --numeric-owner -cf "$userland.new" . && mv -f "$userland.new" "$userland"
        rm -rf --one-file-system "$made"
    fi
    exec 8>&-
}

case_old_userland() {
    ((EUID == 0)) || { echo "FAIL: the chroot needs root" >&2; exit 1; }
    ensure_userland || { echo "FAIL: no Debian 11 userland" >&2; exit 1; }
    root=$work/root
    trap 'rm -rf --one-file-system "$root"' EXIT
    mkdir "$root"
    tar -C "$root" --numeric-owner -xf "$userland"
    mkdir "$root/thudmore"
    cp -R "$files" "$root/thudmore/files"
    cp "$RELEASE_OLD_HOST" "$root/thudmore/host"

    local frames=48000
    "$RELEASE_SIGNAL" noise $frames 37 >"$root/thudmore/in.raw"
    "$RELEASE_WAV_RAW" to-wav "$root/thudmore/in.raw" "$root/thudmore/in.wav" 48000
    "$RELEASE_HOST" "$RELEASE_SO" <"$root/thudmore/in.raw" >"$work/expected.raw" ||
        fail "thudmore-host on this tree's Thudmore.so"
    # Each step in the chroot, its own output's name first; /proc mounted in a
    # mount namespace of the run's, gone with it.
    cat >"$root/thudmore/run.sh" <<'EOF'
cd /thudmore
step() { name=$1 && shift; "$@" || echo "FAIL: $name: exit $?" >&2; }
step vst2 files/thudmore-render --so --no-tail --bits float --quiet in.wav vst2.wav
step lv2 ./host lv2 files/thudmore.lv2/thudmore.so <in.raw >lv2.raw
step vst3 ./host vst3 files/Thudmore.vst3/Contents/x86_64-linux/Thudmore.so <in.raw >vst3.raw
step clap ./host clap files/Thudmore.clap <in.raw >clap.raw
step lv2ui ./host lv2ui files/thudmore.lv2/thudmore_ui.so >lv2ui.txt
EOF
    unshare --mount --propagation private sh -c \
        'mount -t proc proc "$1/proc" && exec chroot "$1" /bin/sh /thudmore/run.sh' sh "$root" \
        2>"$work/chroot.err" || fail "the chroot: exit $?"
    cat "$work/chroot.err" >&2
    if grep -q '^FAIL:' "$work/chroot.err"; then
        fail "a file that loads or plays in Debian 11 does not"
    fi
    "$RELEASE_WAV_RAW" to-raw "$root/thudmore/vst2.wav" "$root/thudmore/vst2.raw" >/dev/null ||
        fail "the render tool's output"
    local out
    for out in vst2 lv2 vst3 clap; do
        cmp "$work/expected.raw" "$root/thudmore/$out.raw" ||
            fail "$out in Debian 11: not the bits thudmore-host gives here"
    done
    [[ $(cat "$root/thudmore/lv2ui.txt" 2>/dev/null) == "urn:orvelle:thudmore#ui" ]] ||
        fail "the LV2 window's descriptor in Debian 11"
}

case "${1:-}" in
symbol_versions) case_symbol_versions ;;
old_userland) case_old_userland ;;
*) echo "usage: $0 symbol_versions|old_userland" >&2 && exit 2 ;;
esac
((failures == 0))
