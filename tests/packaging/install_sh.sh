#!/usr/bin/env bash
# packaging/install.sh where something is in the way, on stand-in files: the
# release tests run it on the real tarball, where nothing is. Every run names
# both folders, so nothing goes into the system's.
# usage: install_sh.sh SOURCE_DIR WORK
set -euo pipefail
source "$(dirname "$0")/../support/checks.sh" "$2"
pkg=$work/pkg
mkdir -p "$pkg/thudmore.lv2"
cp "$1/packaging/install.sh" "$pkg/"
echo "the plug-in" >"$pkg/Thudmore.so"
echo "the render tool" >"$pkg/thudmore-render"
echo "the LV2 plug-in" >"$pkg/thudmore.lv2/thudmore.so"
touch "$work/a-file"

# expect_refused WHAT TEXT ARGS...: exit 1 with TEXT, and no folder of the
# run's own left (all of them under $work/new).
expect_refused() {
    local what=$1 text=$2 got=0
    shift 2
    "$pkg/install.sh" "$@" 2>"$work/stderr" >/dev/null || got=$?
    [[ $got == 1 ]] || fail "$what: exit $got, expected 1"
    grep -qF "$text" "$work/stderr" || fail "$what: stderr: $(cat "$work/stderr")"
    [[ ! -e $work/new ]] || fail "$what: left $(find "$work/new" | tr '\n' ' ')"
}

# A file of the download not beside install.sh: said so, not taken for a
# folder it cannot write.
for f in thudmore-render thudmore.lv2; do
    mv "$pkg/$f" "$work/away"
    expect_refused "$f missing" "$pkg/$f is missing" --lv2 "$work/new/lv2" "$work/new/vst"
    mv "$work/away" "$pkg/$f"
done
# The LV2 folder cannot be made once the VST 2 one, two deep, has been.
expect_refused "LV2 folder under a file" "cannot write in $work/a-file/lv2" \
    --lv2 "$work/a-file/lv2" "$work/new/deep/vst"

# As root (sudo ./install.sh ~/.vst), what it makes belongs to whoever owns
# the folder it is made in.
if [[ $(id -u) == 0 ]]; then
    mkdir -p "$work/home/user/.lv2" "$work/system"
    chown 4242:4243 "$work/home/user" "$work/home/user/.lv2"
    "$pkg/install.sh" --lv2 "$work/home/user/.lv2" "$work/home/user/.vst/linux" >/dev/null ||
        fail "into a user's folders"
    "$pkg/install.sh" --lv2 "$work/system/lv2" "$work/system/vst" >/dev/null ||
        fail "into root's folders"
    owners() { find "$1" -printf '%U:%G\n' | sort -u | tr '\n' ' '; }
    [[ $(owners "$work/home/user") == "4242:4243 " ]] ||
        fail "in a user's folders, owned by $(owners "$work/home/user")"
    [[ $(owners "$work/system") == "0:0 " ]] ||
        fail "in root's folders, owned by $(owners "$work/system")"
fi
((failures == 0))
