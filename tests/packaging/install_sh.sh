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
mkdir -p "$pkg/thudmore.lv2" "$pkg/Thudmore.vst3/Contents/x86_64-linux"
cp "$1/packaging/install.sh" "$pkg/"
# Thudmore's own files name their maker, as the real ones do.
echo "the plug-in, by Orvelle" >"$pkg/Thudmore.so"
echo "the render tool" >"$pkg/thudmore-render"
echo "the manual page" >"$pkg/thudmore-render.1"
echo "the LV2 plug-in" >"$pkg/thudmore.lv2/thudmore.so"
echo "the VST 3 plug-in" >"$pkg/Thudmore.vst3/Contents/x86_64-linux/Thudmore.so"
echo "the CLAP plug-in" >"$pkg/Thudmore.clap"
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
for f in thudmore-render thudmore-render.1 thudmore.lv2 Thudmore.vst3 Thudmore.clap; do
    mv "$pkg/$f" "$work/away"
    expect_refused "$f missing" "$pkg/$f is missing" --prefix "$work/new/p" --lv2 "$work/new/lv2" \
        --vst3 "$work/new/vst3" --clap "$work/new/clap"
    mv "$work/away" "$pkg/$f"
done
# A folder that cannot be made once others, two deep, have been.
expect_refused "prefix under a file" "cannot write in $work/a-file/p/" --lv2 "$work/new/deep/lv2" \
    --vst3 "$work/new/deep/vst3" --clap "$work/new/deep/clap" --vst2 "$work/new/deep/vst" \
    --prefix "$work/a-file/p"

# A home with other plug-ins in it, and no ~/.local yet.
home=$work/home
mkdir -p "$home/.lv2/other.lv2" "$home/.vst" "$home/.vst3/Other.vst3" "$home/.clap"
echo "another CLAP plug-in" >"$home/.clap/Other.clap"
echo "another bundle" >"$home/.lv2/other.lv2/manifest.ttl"
echo "another VST 3 plug-in" >"$home/.vst3/Other.vst3/Other.so"
echo "another plug-in" >"$home/.vst/Other.so"
before=$(tree "$home")
# in_home ARGS...: install.sh for the user of $home.
# (As root the defaults are the system's: every folder is named.)
in_home() {
    HOME=$home "$pkg/install.sh" --lv2 "$home/.lv2" --vst3 "$home/.vst3" --clap "$home/.clap" \
        --prefix "$home/.local" "$@"
}

# By default the LV2 and VST 3 bundles, the CLAP plug-in and the tool, not
# the VST 2 plug-in, whose instances share their state.
in_home >"$work/said" || fail "default install"
[[ -f $home/.lv2/thudmore.lv2/thudmore.so && ! -e $home/.vst/Thudmore.so ]] ||
    fail "default install: $(tree "$home" | tr '\n' ' ')"
diff -r "$pkg/Thudmore.vst3" "$home/.vst3/Thudmore.vst3" || fail "default install: the VST 3 bundle"
grep -qF "VST 3: $home/.vst3/Thudmore.vst3" "$work/said" || fail "the install does not name the VST 3 bundle"
cmp -s "$pkg/Thudmore.clap" "$home/.clap/Thudmore.clap" || fail "default install: the CLAP plug-in"
grep -qF "CLAP: $home/.clap/Thudmore.clap" "$work/said" || fail "the install does not name the CLAP plug-in"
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
# An update keeps the formats the record lists, in their folders; a format
# goes only when told, with --no-NAME.
in_home >"$work/said" || fail "update after --vst2 FOLDER"
[[ -f $home/vst/Thudmore.so ]] || fail "an update removed the VST 2 plug-in the earlier install had"
grep -qF -- "--no-vst2" "$work/said" || fail "the update does not say how to drop VST 2: $(cat "$work/said")"
in_home --no-vst2 >/dev/null || fail "install --no-vst2"
[[ ! -e $home/vst/Thudmore.so && -f $home/.lv2/thudmore.lv2/thudmore.so ]] ||
    fail "--no-vst2: $(tree "$home" | tr '\n' ' ')"
code=0
in_home --vst2 --no-vst2 2>/dev/null || code=$?
[[ $code == 2 ]] || fail "--vst2 with --no-vst2: exit $code, expected 2"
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

# Copies of Thudmore in the default folders that no install wrote down (an
# older release's, one copied by hand): an update replaces them with this
# version and writes them down, or removes one where the format now goes
# elsewhere; --uninstall finds them. Someone else's Thudmore.so stays.
as_user=()
((EUID != 0)) || as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
mkdir -m 777 "$work/stray"
as_stray() { "${as_user[@]}" env HOME="$work/stray" "$pkg/install.sh" "$@"; }
"${as_user[@]}" mkdir -p "$work/stray/.vst" "$work/stray/.lv2/thudmore.lv2" "$work/stray/other"
as_stray >/dev/null || fail "install before the copies not on record"
"${as_user[@]}" sh -c "echo 'Thudmore 1.0.0 by Orvelle' >'$work/stray/.vst/Thudmore.so'"
as_stray >"$work/said" || fail "update with a VST 2 copy not on record"
cmp -s "$pkg/Thudmore.so" "$work/stray/.vst/Thudmore.so" ||
    fail "the copy not on record was not updated: $(cat "$work/said")"
grep -qF "Updated $work/stray/.vst/Thudmore.so" "$work/said" || fail "update: said $(cat "$work/said")"
as_stray --vst2 "$work/stray/other" >"$work/said" || fail "a move of the VST 2 plug-in"
[[ ! -e $work/stray/.vst/Thudmore.so && -f $work/stray/other/Thudmore.so ]] ||
    fail "a move left the copy once not on record: $(tree "$work/stray" | tr '\n' ' ')"
"${as_user[@]}" sh -c "echo 'Thudmore 1.0.0 by Orvelle' >'$work/stray/.vst/Thudmore.so'"
"${as_user[@]}" sh -c "echo 'an LV2 copy by Orvelle' >'$work/stray/.lv2/thudmore.lv2/old.ttl'"
as_stray --uninstall >"$work/said" || fail "uninstall with copies not on record: $(cat "$work/said")"
[[ ! -e $work/stray/.vst/Thudmore.so && ! -e $work/stray/.lv2/thudmore.lv2 && ! -e $work/stray/other/Thudmore.so ]] ||
    fail "uninstall left $(tree "$work/stray" | tr '\n' ' ')"
grep -qF "Found $work/stray/.vst/Thudmore.so" "$work/said" || fail "uninstall: said $(cat "$work/said")"
"${as_user[@]}" sh -c "echo 'another maker' >'$work/stray/.vst/Thudmore.so'"
as_stray >/dev/null && as_stray --uninstall >/dev/null || fail "install and uninstall beside another Thudmore.so"
[[ $(cat "$work/stray/.vst/Thudmore.so") == "another maker" ]] || fail "someone else's Thudmore.so was touched"

# A file it cannot remove (its folder read-only, to a user): named, exit 1,
# kept on record; once it can, a second run finishes.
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
        --vst3 "$work/home/user/.vst3" --clap "$work/home/user/.clap" \
        --vst2 "$work/home/user/.vst/linux" >/dev/null ||
        fail "into a user's folders"
    "$pkg/install.sh" --lv2 "$work/system/lv2" --vst3 "$work/system/vst3" --prefix "$work/system/usr" \
        --clap "$work/system/clap" "$work/system/vst" >/dev/null || fail "into root's folders"
    owners() { find "$1" -printf '%U:%G\n' | sort -u | tr '\n' ' '; }
    [[ $(owners "$work/home/user") == "4242:4243 " ]] ||
        fail "in a user's folders, owned by $(owners "$work/home/user")"
    [[ $(owners "$work/system") == "0:0 " ]] ||
        fail "in root's folders, owned by $(owners "$work/system")"
fi
((failures == 0))
