#!/usr/bin/env bash
# The Debian package as a Debian or Ubuntu user gets it: lintian's verdict,
# its files, then apt install, remove and purge. Those run as root in a
# throw-away copy of this machine (an overlay of / on a tmpfs, in a mount
# namespace of their own, chrooted into): the machine's own packages meet the
# package's dependencies with no download, and nothing of the machine
# changes, nor does another test's apt or plug-in folder see it.
# usage: debian.sh   (environment as for release.sh: RELEASE_DIST,
# RELEASE_VERSION, RELEASE_SOURCE, RELEASE_WORK)
set -euo pipefail
source "$(dirname "$0")/../support/checks.sh" "$RELEASE_WORK"
v=$RELEASE_VERSION
deb=$RELEASE_DIST/thudmore_${v}_amd64.deb
[[ -f $deb ]] || { echo "FAIL: no $deb; run make release first" >&2; exit 1; }
grep -qF "thudmore_${v}_amd64.deb" "$RELEASE_DIST/SHA256SUMS" || fail "SHA256SUMS does not list the package"
grep -qF "thudmore_${v}_amd64.deb" "$RELEASE_SOURCE/README.md" || fail "README.md does not name the package"

# lintian: no error or warning, and no override.
lintian --fail-on error,warning "$deb" >"$work/lintian.txt" 2>&1 || fail "lintian: $(cat "$work/lintian.txt")"
! grep -E '^(E|W):' "$work/lintian.txt" || fail "lintian complains"

# Exactly these files, owned by root, the manual page and changelog compressed.
files=(
    ./usr/bin/thudmore-render
    ./usr/lib/lv2/thudmore.lv2/manifest.ttl ./usr/lib/lv2/thudmore.lv2/presets.ttl
    ./usr/lib/lv2/thudmore.lv2/thudmore.so ./usr/lib/lv2/thudmore.lv2/thudmore.ttl
    ./usr/lib/lv2/thudmore.lv2/thudmore_ui.so ./usr/lib/lv2/thudmore.lv2/thudmore_ui.ttl
    ./usr/lib/clap/Thudmore.clap
    ./usr/lib/thudmore/Thudmore.so ./usr/lib/thudmore/thudmore-render
    ./usr/lib/vst3/Thudmore.vst3/Contents/x86_64-linux/Thudmore.so
    ./usr/share/doc/thudmore/CHANGELOG.txt.gz ./usr/share/doc/thudmore/changelog.gz
    ./usr/share/doc/thudmore/copyright
    ./usr/share/man/man1/thudmore-render.1.gz
)
diff -u <(printf '%s\n' "${files[@]}" | sort) \
    <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort) || fail "the package's files"
dpkg-deb -c "$deb" | awk '$2 != "root/root" { bad = 1 } END { exit bad }' || fail "files not owned by root"
[[ $(dpkg-deb -f "$deb" Package Version Architecture | tr '\n' ' ') == \
    "Package: thudmore Version: $v Architecture: amd64 " ]] || fail "control: $(dpkg-deb -f "$deb")"
dpkg-deb -f "$deb" Depends | grep -q libsndfile1 || fail "Depends lacks libsndfile1"

# install, remove, purge, as a user would, in the copy. The mounts end with
# the namespace, and the copy with them.
if ((EUID != 0)); then
    echo "SKIP: apt needs root for the install, remove and purge" >&2
    ((failures == 0))
    exit
fi
copy=$(mktemp -d /tmp/thudmore-debian.XXXXXX)
trap 'rm -rf "$copy"' EXIT
cp "$deb" "$copy/"
cat >"$copy/inside.sh" <<'EOF'
set -eu
deb=$1 v=$2
fail() { echo "FAIL: $*"; exit 1; }
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
known() { dpkg-query -W -f='${db:Status-Status}' thudmore 2>/dev/null | grep -qv not-installed; }
# Two rounds: apt remove then (if anything is left to dpkg) apt purge, and
# apt purge at once.
for how in remove purge; do
    cd /tmp && apt-get install -y -q "./$(basename "$deb")" >/tmp/apt.txt 2>&1 || fail "apt install: $(tail /tmp/apt.txt)"
    [ "$(dpkg-query -W -f='${Status} ${Version}' thudmore)" = "install ok installed $v" ] || fail "not installed"
    for f in $(dpkg -L thudmore); do [ -e "$f" ] || fail "dpkg lists $f, which is not there"; done
    lv2ls 2>/dev/null | grep -qx urn:orvelle:thudmore || fail "lv2ls does not find the plug-in in /usr/lib/lv2"
    [ "$(thudmore-render --version)" = "thudmore-render (Thudmore) $v" ] || fail "thudmore-render --version"
    [ "$(man -w thudmore-render)" = /usr/share/man/man1/thudmore-render.1.gz ] || fail "man -w thudmore-render"
    # install.sh beside the package: it says hosts will list Thudmore twice,
    # refuses to write over the package's CLAP file, and its uninstall leaves
    # the package's files alone.
    if [ $how = remove ]; then
        tar -xzf /tmp/tarball.tar.gz -C /tmp
        code=0
        /tmp/Thudmore-$v-linux-x86_64/install.sh --lv2 /tmp/x/lv2 --vst3 /tmp/x/vst3 --prefix /tmp/x/p \
            >/tmp/said.txt 2>&1 || code=$?
        [ $code = 1 ] && grep -q "is the Debian package's" /tmp/said.txt && [ ! -e /tmp/x ] ||
            fail "install.sh over the package's CLAP file: exit $code, $(cat /tmp/said.txt)"
        /tmp/Thudmore-$v-linux-x86_64/install.sh --lv2 /tmp/x/lv2 --vst3 /tmp/x/vst3 --clap /tmp/x/clap \
            --prefix /tmp/x/p >/tmp/said.txt 2>&1 || fail "install.sh beside the package: $(cat /tmp/said.txt)"
        grep -q "Debian package is installed too" /tmp/said.txt || fail "install.sh: $(cat /tmp/said.txt)"
        /tmp/Thudmore-$v-linux-x86_64/install.sh --uninstall --prefix /tmp/x/p >/dev/null ||
            fail "install.sh --uninstall beside the package"
        for f in $(dpkg -L thudmore); do [ -e "$f" ] || fail "install.sh --uninstall took $f"; done
    fi
    dpkg -L thudmore | grep -v '^/\.$' >/tmp/listed
    apt-get $how -y -q thudmore >/tmp/apt.txt 2>&1 || fail "apt $how: $(tail /tmp/apt.txt)"
    while read -r f; do
        # Folders other packages share stay; Thudmore's own go.
        case $f in *[Tt]hudmore*) ;; *) [ -d "$f" ] && continue ;; esac
        [ ! -e "$f" ] && [ ! -L "$f" ] || fail "apt $how left $f"
    done </tmp/listed
    if [ $how = remove ] && known; then
        apt-get purge -y -q thudmore >/tmp/apt.txt 2>&1 || fail "apt purge: $(tail /tmp/apt.txt)"
    fi
    ! known || fail "after apt $how, dpkg still has $(dpkg-query -W -f='${Status}' thudmore)"
done
EOF
mkdir "$copy/t"
unshare -m --propagation private bash -c '
    set -e
    copy=$1
    mount -t tmpfs thudmore-copy "$copy/t"
    mkdir "$copy/t/upper" "$copy/t/work" "$copy/t/root"
    mount -t overlay thudmore-copy -o lowerdir=/,upperdir="$copy/t/upper",workdir="$copy/t/work" "$copy/t/root"
    for m in proc dev sys; do mount --rbind "/$m" "$copy/t/root/$m"; done
    mount -t tmpfs tmp "$copy/t/root/tmp"
    cp "$copy/inside.sh" "$copy/"*.deb "$copy/t/root/tmp/"
    cp "$4" "$copy/t/root/tmp/tarball.tar.gz"
    chroot "$copy/t/root" sh /tmp/inside.sh "/tmp/$(basename "$2")" "$3" >"$copy/said.txt" 2>&1 || { cat "$copy/said.txt"; exit 1; }
    # Nothing of the package left anywhere but in the logs of dpkg and apt.
    left=$(cd "$copy/t/upper" && find . -ipath "*thudmore*" ! -path "./tmp/*" ! -path "./var/log/*" \
        ! -path "./var/cache/apt/*" ! -path "./var/lib/apt/*")
    [ -z "$left" ] || { echo "FAIL: left after apt purge: $left"; exit 1; }
' thudmore-debian "$copy" "$deb" "$v" "$RELEASE_DIST/Thudmore-$v-linux-x86_64.tar.gz" >"$work/copy.txt" 2>&1 || fail "$(cat "$work/copy.txt")"
((failures == 0))
