#!/usr/bin/env bash
# packaging/install.sh where something is in the way, on stand-in files: the
# release tests run it on the real tarball, where nothing is.
# usage: install_sh.sh SOURCE_DIR WORK
set -euo pipefail
source "$(dirname "$0")/../support/checks.sh" "$2"
pkg=$work/pkg
mkdir -p "$pkg"
cp "$1/packaging/install.sh" "$pkg/"
echo "the plug-in" >"$pkg/Thudmore.so"

# A file of the download not beside install.sh: said so, and nothing made.
got=0
"$pkg/install.sh" "$work/new/vst" 2>"$work/stderr" >/dev/null || got=$?
[[ $got == 1 ]] || fail "a file missing: exit $got, expected 1"
grep -qF "$pkg/thudmore-render is missing" "$work/stderr" ||
    fail "a file missing: stderr: $(cat "$work/stderr")"
[[ ! -e $work/new ]] || fail "a file missing: made $work/new"

# As root (sudo ./install.sh ~/.vst), the folders it makes and the files in
# them belong to whoever owns the folder they are made in.
echo "the render tool" >"$pkg/thudmore-render"
if [[ $(id -u) == 0 ]]; then
    mkdir -p "$work/home/user" "$work/system"
    chown 4242:4243 "$work/home/user"
    "$pkg/install.sh" "$work/home/user/.vst/linux" >/dev/null || fail "into a user's folder"
    "$pkg/install.sh" "$work/system/vst" >/dev/null || fail "into root's folder"
    owners() { find "$1" -printf '%U:%G\n' | sort -u | tr '\n' ' '; }
    [[ $(owners "$work/home/user") == "4242:4243 " ]] ||
        fail "in a user's folder, owned by $(owners "$work/home/user")"
    [[ $(owners "$work/system") == "0:0 " ]] || fail "in root's folder, owned by $(owners "$work/system")"
fi
((failures == 0))
