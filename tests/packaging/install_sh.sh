#!/usr/bin/env bash
# packaging/install.sh on stand-in files: what goes where, what the uninstall
# finds, and where something is in the way. The release tests run it on the
# real tarball. Every run names its prefix and folders, so nothing goes into
# the system's.
# usage: install_sh.sh SOURCE_DIR WORK
set -euo pipefail
source "$(dirname "$0")/../support/checks.sh" "$2"
# In /tmp: the work folder may be out of reach of the user the last case runs as.
work=$(mktemp -d /tmp/thudmore-install-sh.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
pkg=$work/pkg
mkdir -p "$pkg/thudmore.lv2"
cp "$1/packaging/install.sh" "$pkg/"
echo "the plug-in" >"$pkg/Thudmore.so"
echo "the render tool" >"$pkg/thudmore-render"
echo "the manual page" >"$pkg/thudmore-render.1"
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
# uninstall WHAT CODE TEXT ARGS...: --uninstall exits CODE and says TEXT.
uninstall() {
    local what=$1 want=$2 text=$3 got=0
    shift 3
    "$pkg/install.sh" --uninstall "$@" >"$work/said" 2>&1 || got=$?
    [[ $got == "$want" ]] || fail "$what: exit $got, expected $want: $(cat "$work/said")"
    grep -qF "$text" "$work/said" || fail "$what: said $(cat "$work/said")"
}
# tree FOLDER: every path under it, for comparing before and after.
tree() { (cd "$1" && find . | sort); }

# A file of the download not beside install.sh: said so, not taken for a
# folder it cannot write.
for f in thudmore-render thudmore-render.1 thudmore.lv2; do
    mv "$pkg/$f" "$work/away"
    expect_refused "$f missing" "$pkg/$f is missing" --prefix "$work/new/p" --lv2 "$work/new/lv2"
    mv "$work/away" "$pkg/$f"
done
# A folder that cannot be made once others, two deep, have been.
expect_refused "prefix under a file" "cannot write in $work/a-file/p/" \
    --lv2 "$work/new/deep/lv2" --vst2 "$work/new/deep/vst" --prefix "$work/a-file/p"

# A home with other plug-ins in it, and no ~/.local yet.
home=$work/home
mkdir -p "$home/.lv2/other.lv2" "$home/.vst"
echo "another bundle" >"$home/.lv2/other.lv2/manifest.ttl"
echo "another plug-in" >"$home/.vst/Other.so"
before=$(tree "$home")
# in_home ARGS...: install.sh for the user of $home.
in_home() { HOME=$home "$pkg/install.sh" --lv2 "$home/.lv2" --prefix "$home/.local" "$@"; }

# By default the LV2 bundle and the tool, not the VST 2 plug-in: a host
# lists Thudmore once.
in_home >"$work/said" || fail "default install"
[[ -f $home/.lv2/thudmore.lv2/thudmore.so && ! -e $home/.vst/Thudmore.so ]] ||
    fail "default install: $(tree "$home" | tr '\n' ' ')"
[[ $(readlink -f "$home/.local/bin/thudmore-render") == "$home/.local/lib/thudmore/thudmore-render" &&
    -x $home/.local/lib/thudmore/thudmore-render && -f $home/.local/lib/thudmore/Thudmore.so ]] ||
    fail "the tool is not linked to its folder, beside its plug-in"
[[ $(stat -c %a "$home/.local/share/man/man1/thudmore-render.1") == 644 ]] || fail "the manual page"
grep -q -- "--vst2" "$work/said" || fail "the default install does not say how to get the VST 2 plug-in"
# An update asking for the VST 2 plug-in too, then moving it: one copy, in
# the folder last asked for.
in_home --vst2 "$home/.vst" >/dev/null || fail "install --vst2 FOLDER"
cmp -s "$pkg/Thudmore.so" "$home/.vst/Thudmore.so" || fail "--vst2: not in ~/.vst"
in_home "$home/vst" >/dev/null || fail "install FOLDER"
[[ -f $home/vst/Thudmore.so && ! -e $home/.vst/Thudmore.so ]] ||
    fail "a move of the VST 2 plug-in left two copies, or none"
# A plain --uninstall finds all of it from the install's record, removes the
# folders the installs made and nothing else; a second run has nothing to do.
HOME=$home "$pkg/install.sh" --uninstall --prefix "$home/.local" >"$work/said" ||
    fail "uninstall: $(cat "$work/said")"
[[ $(tree "$home") == "$before" ]] || fail "uninstall: left $(diff <(echo "$before") <(tree "$home"))"
uninstall "second uninstall" 0 "nothing to remove" --prefix "$home/.local"

# What the record names but is not there, or is not Thudmore's: named, the
# rest removed, exit 1; after that, nothing to remove.
in_home --vst2 "$home/.vst" >/dev/null || fail "install before the missing-file case"
rm "$home/.vst/Thudmore.so"
echo "item $home/.vst/Other.so" >>"$home/.local/lib/thudmore/installed"
uninstall "a file gone by hand" 1 "$home/.vst/Thudmore.so was not there" --prefix "$home/.local"
grep -qF "$home/.vst/Other.so is not one of Thudmore's" "$work/said" || fail "a file not ours: $(cat "$work/said")"
[[ $(tree "$home") == "$before" ]] || fail "uninstall with a file gone: left $(tree "$home" | tr '\n' ' ')"
uninstall "uninstall after the missing file" 0 "nothing to remove" --prefix "$home/.local"

# An older release's install, which kept no record: found in the folders named.
mkdir -p "$work/old/vst" "$work/old/lv2"
cp -R "$pkg/thudmore.lv2" "$work/old/lv2/"
cp "$pkg/Thudmore.so" "$pkg/thudmore-render" "$work/old/vst/"
uninstall "an older install" 0 "Removed $work/old/vst/thudmore-render" \
    --prefix "$work/old/p" --lv2 "$work/old/lv2" "$work/old/vst"
[[ -z $(ls -A "$work/old/vst") && -z $(ls -A "$work/old/lv2") ]] || fail "an older install: $(tree "$work/old")"

# A file it cannot remove (its folder read-only, to a user): named, exit 1,
# kept on record; once it can, a second run finishes.
as_user=()
((EUID != 0)) || as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
mkdir -m 777 "$work/user"
"${as_user[@]}" env HOME="$work/user" "$pkg/install.sh" --prefix "$work/user/.local" >/dev/null ||
    fail "install as a user"
chmod a-w "$work/user/.lv2"
code=0
"${as_user[@]}" env HOME="$work/user" "$pkg/install.sh" --uninstall --prefix "$work/user/.local" \
    >"$work/said" 2>&1 || code=$?
[[ $code == 1 ]] && grep -qF "cannot remove $work/user/.lv2/thudmore.lv2" "$work/said" ||
    fail "a bundle it cannot remove: exit $code, $(cat "$work/said")"
chmod u+w "$work/user/.lv2"
"${as_user[@]}" env HOME="$work/user" "$pkg/install.sh" --uninstall --prefix "$work/user/.local" \
    >"$work/said" 2>&1 && grep -qF "Removed $work/user/.lv2/thudmore.lv2" "$work/said" ||
    fail "the second uninstall: $(cat "$work/said")"
[[ -z $(ls -A "$work/user") ]] || fail "as a user, left $(tree "$work/user" | tr '\n' ' ')"

# As root (sudo ./install.sh --lv2 ~/.lv2), what it makes belongs to whoever
# owns the folder it is made in.
if [[ $(id -u) == 0 ]]; then
    mkdir -p "$work/home/user/.lv2" "$work/system"
    chown 4242:4243 "$work/home/user" "$work/home/user/.lv2"
    "$pkg/install.sh" --lv2 "$work/home/user/.lv2" --prefix "$work/home/user/.local" \
        --vst2 "$work/home/user/.vst/linux" >/dev/null || fail "into a user's folders"
    "$pkg/install.sh" --lv2 "$work/system/lv2" --prefix "$work/system/usr" "$work/system/vst" \
        >/dev/null || fail "into root's folders"
    owners() { find "$1" -printf '%U:%G\n' | sort -u | tr '\n' ' '; }
    [[ $(owners "$work/home/user") == "4242:4243 " ]] ||
        fail "in a user's folders, owned by $(owners "$work/home/user")"
    [[ $(owners "$work/system") == "0:0 " ]] ||
        fail "in root's folders, owned by $(owners "$work/system")"
fi
((failures == 0))
