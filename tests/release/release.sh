#!/usr/bin/env bash
# The release files as a musician gets them, and the proof they can be rebuilt.
# usage: release.sh CASE   (archives version installer install_sh reproducible)
# Environment, set by tests/release/CMakeLists.txt: RELEASE_DIST (the files
# make release wrote), RELEASE_VERSION, RELEASE_SOURCE, RELEASE_WORK,
# RELEASE_HOST and RELEASE_SIGNAL (thudmore-host and e2e_signal of this tree);
# for the Windows cases RELEASE_WINE (the session folder), RELEASE_WINE_RUN,
# RELEASE_VERSION_INFO, RELEASE_DLL and RELEASE_SO (what the two release trees
# built).
set -euo pipefail
source "$(dirname "$0")/../support/checks.sh" "$RELEASE_WORK"
v=$RELEASE_VERSION
dist=$RELEASE_DIST
zip=$dist/Thudmore-$v-windows-x64.zip
setup=$dist/Thudmore-$v-windows-x64-setup.exe
tarball=$dist/Thudmore-$v-linux-x86_64.tar.gz
top=Thudmore-$v-linux-x86_64

for f in "$zip" "$setup" "$tarball" "$dist/SHA256SUMS"; do
    [[ -f $f ]] || { echo "FAIL: no $f; run make release first" >&2; exit 1; }
done

# Under Wine for the Windows cases, natively otherwise.
run() { if [[ -n ${RELEASE_WINE:-} ]]; then "$RELEASE_WINE_RUN" "$RELEASE_WINE" "$@"; else "$@"; fi; }
arg() { if [[ -n ${RELEASE_WINE:-} ]]; then printf 'Z:%s' "$1"; else printf '%s' "$1"; fi; }

# check_plugin NAME PLUGIN-AS-THE-HOST-NAMES-IT: the host loads it, and a block
# of impulses comes out exactly as the model gives it. (The file is the one the
# e2e cases check in full: the archive cases show it is the same.)
check_plugin() {
    local name=$1 plugin=$2
    run "$RELEASE_SIGNAL" impulses 2000 >"$work/in.raw"
    run "$RELEASE_HOST" "$plugin" --amount 0.7 --block 512 <"$work/in.raw" >"$work/out.raw" ||
        fail "$name: processing"
    run "$RELEASE_SIGNAL" check-impulses 2000 0.7 "$(arg "$work/out.raw")" ||
        fail "$name: output differs from the model"
}

# Exactly the listed files, the shipped builds in them, checksums that pass.
case_archives() {
    diff -u <(printf '%s\n' CHANGELOG.txt LICENSE.txt README.txt Thudmore.dll) \
        <(unzip -Z1 "$zip" | sort) || fail "zip contents"
    diff -u <(printf "$top/%s\n" "" CHANGELOG.txt LICENSE.txt README.txt Thudmore.so install.sh) \
        <(tar -tzf "$tarball" | sort) || fail "tarball contents"
    tar -tvzf "$tarball" | awk '$2 != "0/0" { bad = 1 } END { exit bad }' ||
        fail "tarball entries not owned by 0/0"
    [[ $(tar -tvzf "$tarball" "$top/install.sh" | cut -c1-10) == -rwxr-xr-x ]] ||
        fail "install.sh not executable in the tarball"

    mkdir "$work/zip" "$work/tar"
    unzip -q "$zip" -d "$work/zip"
    tar -xzf "$tarball" -C "$work/tar"
    cmp "$work/zip/Thudmore.dll" "$RELEASE_DLL" || fail "the zip's DLL is not the release build's"
    cmp "$work/tar/$top/Thudmore.so" "$RELEASE_SO" || fail "the tarball's .so is not the release build's"
    cmp "$work/tar/$top/LICENSE.txt" "$RELEASE_SOURCE/LICENSE" || fail "tarball licence"
    local f
    for f in "$work"/zip/*.txt "$work"/tar/"$top"/*.txt "$work/tar/$top/install.sh"; do
        ! grep -q '@VERSION@' "$f" || fail "$(basename "$f"): version left unfilled"
    done
    grep -q "^Thudmore $v" "$work/zip/README.txt" || fail "README.txt does not name version $v"
    grep -q $'\r$' "$work/zip/README.txt" || fail "the zip's README.txt lacks Windows line ends"
    grep -q "MIT License" "$work/zip/LICENSE.txt" || fail "the zip's licence"
    grep -q "## \[$v\]" "$work/zip/CHANGELOG.txt" || fail "the changelog has no entry for $v"
    for f in "$zip" "$setup" "$tarball"; do
        grep -qF "$(basename "$f")" "$RELEASE_SOURCE/README.md" || fail "README.md does not name $(basename "$f")"
    done

    (cd "$dist" && sha256sum -c --quiet SHA256SUMS) || fail "sha256sum -c SHA256SUMS"
    [[ $(wc -l <"$dist/SHA256SUMS") == 3 ]] || fail "SHA256SUMS should list three files"
}

# The version resources, read through GetFileVersionInfo and VerQueryValue.
case_version() {
    unzip -q "$zip" Thudmore.dll -d "$work"
    run "$RELEASE_VERSION_INFO" "$(arg "$work/Thudmore.dll")" >"$work/dll.txt" ||
        fail "no version resource in the DLL"
    diff -u - <(tr -d '\r' <"$work/dll.txt") <<EOF || fail "the DLL's version resource"
Fixed file version: $v.0
Fixed product version: $v.0
File type: DLL
CompanyName: Orvelle
FileDescription: Thudmore, a 64-bit VST 2 effect
FileVersion: $v
LegalCopyright: Copyright (c) 2026 Orvelle
OriginalFilename: Thudmore.dll
ProductName: Thudmore
ProductVersion: $v
EOF
    run "$RELEASE_VERSION_INFO" "$(arg "$setup")" | tr -d '\r' >"$work/setup.txt" ||
        fail "no version resource in the installer"
    local line
    for line in "Fixed product version: $v.0" "ProductName: Thudmore" "ProductVersion: $v" \
        "CompanyName: Orvelle"; do
        grep -qxF "$line" "$work/setup.txt" || fail "installer version resource lacks '$line'"
    done
}

# Installs, updates and removes, silently, in the Wine prefix.
case_installer() {
    # shellcheck source=/dev/null
    . "$RELEASE_SOURCE/tests/wine/env.sh" "$RELEASE_WINE"
    local c=$WINEPREFIX/drive_c
    local vst=$c/"Program Files/Common Files/VST2" appdir=$c/"Program Files/Thudmore"
    local key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Thudmore'
    unzip -q "$zip" Thudmore.dll -d "$work"

    # A run before this one may have stopped half way.
    run reg delete "$key" /f >/dev/null 2>&1 || true
    rm -rf "$vst" "$appdir" "$c/Audio" "$c/Moved"

    # An older version to update: a stand-in file under the same name.
    mkdir -p "$work/old"
    echo "Thudmore 0.9.0" >"$work/old/Thudmore.dll"
    makensis -V1 -NOCD -DVERSION=0.9.0 -DSTAGE="$work/old" -DOUTFILE="$work/old-setup.exe" \
        "$RELEASE_SOURCE/packaging/installer.nsi" || fail "building the old installer"

    # 1. The default folder, which the user already had, empty.
    mkdir -p "$vst"
    run "$work/old-setup.exe" /S || fail "old installer"
    [[ $(reg_value "$key" DisplayVersion) == 0.9.0 ]] || fail "old version not registered"
    run "$setup" /S || fail "installer over 0.9.0"
    cmp "$work/Thudmore.dll" "$vst/Thudmore.dll" || fail "installed DLL differs from the zip's"
    check_entry "$key" 'C:\Program Files\Common Files\VST2'
    run "$setup" /S || fail "second install over the first"
    cmp "$work/Thudmore.dll" "$vst/Thudmore.dll" || fail "DLL after the second install"
    check_entry "$key" 'C:\Program Files\Common Files\VST2'
    check_plugin "installed DLL" 'C:\Program Files\Common Files\VST2\Thudmore.dll'
    uninstall "$key"
    [[ -d $vst ]] || fail "the user's own VST2 folder was removed"
    [[ -z $(ls -A "$vst") ]] || fail "left in VST2: $(ls -A "$vst")"
    check_gone "$key" "pre-existing VST2 folder"

    # 2. /D= a folder of the user's choice, two levels of it new; the update
    # goes to the same folder, and one with another /D= moves the plug-in.
    rm -rf "$vst"
    run "$work/old-setup.exe" /S '/D=C:\Audio\Plugins' || fail "old installer with /D="
    [[ -f $c/Audio/Plugins/Thudmore.dll ]] || fail "/D=: the old version is not in C:\\Audio\\Plugins"
    run "$setup" /S || fail "installer over the old one in C:\\Audio\\Plugins"
    cmp "$work/Thudmore.dll" "$c/Audio/Plugins/Thudmore.dll" || fail "update: not in the old one's folder"
    [[ ! -e $vst ]] || fail "update: the default folder was made too"
    check_entry "$key" 'C:\Audio\Plugins'
    check_plugin "DLL installed with /D=" 'C:\Audio\Plugins\Thudmore.dll'
    run "$setup" /S '/D=C:\Moved' || fail "installer with /D= elsewhere"
    cmp "$work/Thudmore.dll" "$c/Moved/Thudmore.dll" || fail "/D=: DLL not in C:\\Moved"
    [[ ! -e $c/Audio ]] || fail "moved: the folders the first install made are still there"
    check_entry "$key" 'C:\Moved'
    uninstall "$key"
    [[ ! -e $c/Moved ]] || fail "/D=: the folder the installer made is still there"
    check_gone "$key" "/D= folders"

    # 3. No VST2 folder before; the user adds a plug-in of their own to the
    # one the installer made: both stay.
    run "$setup" /S || fail "installer into a new folder"
    cmp "$work/Thudmore.dll" "$vst/Thudmore.dll" || fail "DLL in the new VST2 folder"
    echo "someone else's plug-in" >"$vst/Other.dll"
    uninstall "$key"
    [[ -f $vst/Other.dll && ! -e $vst/Thudmore.dll ]] ||
        fail "uninstall should remove Thudmore.dll alone: $(ls -A "$vst")"
    rm -rf "$vst"
    check_gone "$key" "new VST2 folder"
}

reg_value() {
    run reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
        sed -n "s/^ *$2 *REG_[A-Z_]* *//p" || true
}

# check_entry KEY FOLDER: the Apps & features entry of this version.
check_entry() {
    local key=$1 folder=$2 uninst='"C:\Program Files\Thudmore\Uninstall.exe"'
    local row name want
    for row in "DisplayName|Thudmore" "DisplayVersion|$v" "Publisher|Orvelle" \
        "InstallLocation|$folder" "UninstallString|$uninst" "QuietUninstallString|$uninst /S"; do
        name=${row%%|*} want=${row#*|}
        [[ $(reg_value "$key" "$name") == "$want" ]] ||
            fail "$name is '$(reg_value "$key" "$name")', expected '$want'"
    done
    local size
    size=$(reg_value "$key" EstimatedSize)
    ((size > 100)) || fail "EstimatedSize $size (KB)"
    [[ -f $appdir/Uninstall.exe ]] || fail "no uninstaller in Program Files\\Thudmore"
}

# uninstall KEY: runs the quiet uninstall command as Windows would. The
# uninstaller finishes from a copy of itself in the temporary folder, after
# the command returns: wait for it to remove the key, its last step.
uninstall() {
    local key=$1 command
    command=$(reg_value "$key" QuietUninstallString)
    [[ $command == '"'*'" /S' ]] || { fail "QuietUninstallString '$command'"; return; }
    local exe=${command#\"}
    exe=${exe%\" /S}
    run "$exe" /S || fail "uninstaller"
    local _
    for _ in $(seq 120); do
        run reg query "$key" >/dev/null 2>&1 || break
        sleep 0.5
    done
    "$WINESERVER" -w
}

# check_gone KEY WHAT: no file, folder or registry key of ours anywhere.
check_gone() {
    local key=$1 what=$2
    ! run reg query "$key" >/dev/null 2>&1 || fail "$what: the uninstall key is still there"
    [[ ! -e $appdir ]] || fail "$what: Program Files\\Thudmore is still there"
    local left
    left=$(find "$c" -iname '*thudmore*' 2>/dev/null)
    [[ -z $left ]] || fail "$what: left behind: $left"
    ! grep -qi thudmore "$WINEPREFIX/system.reg" || fail "$what: Thudmore still in system.reg"
}

# install.sh from the tarball: the default folder and one given, and back out.
case_install_sh() {
    tar -xzf "$tarball" -C "$work"
    local pkg=$work/$top home=$work/home
    mkdir -p "$home"
    HOME=$home "$pkg/install.sh" >"$work/said.txt" || fail "install.sh"
    cmp "$pkg/Thudmore.so" "$home/.lxvst/Thudmore.so" || fail "not installed in ~/.lxvst"
    { grep -q LXVST_PATH "$work/said.txt" && grep -q VST_PATH "$work/said.txt"; } ||
        fail "install.sh does not say how hosts find it: $(cat "$work/said.txt")"
    check_plugin "installed .so" "$home/.lxvst/Thudmore.so"
    HOME=$home "$pkg/install.sh" --uninstall >/dev/null || fail "install.sh --uninstall"
    [[ ! -e $home/.lxvst ]] || fail "the default folder left after --uninstall: $(ls -A "$home/.lxvst")"

    # A folder given, where another plug-in already lives: only ours goes.
    mkdir -p "$work/vst"
    echo "another plug-in" >"$work/vst/Other.so"
    "$pkg/install.sh" "$work/vst" >/dev/null || fail "install.sh FOLDER"
    cmp "$pkg/Thudmore.so" "$work/vst/Thudmore.so" || fail "not installed in the folder given"
    "$pkg/install.sh" --uninstall "$work/vst" >/dev/null || fail "install.sh --uninstall FOLDER"
    [[ -f $work/vst/Other.so && ! -e $work/vst/Thudmore.so ]] ||
        fail "--uninstall FOLDER: $(ls -A "$work/vst")"
    local code=0
    "$pkg/install.sh" --loud 2>/dev/null || code=$?
    [[ $code == 2 ]] || fail "install.sh --loud: exit $code, expected 2"
}

# A second release from a copy of the sources in another folder, later, with
# another umask and time zone: every file the same, byte for byte.
case_reproducible() {
    local copy=$work/elsewhere/src epoch
    mkdir -p "$copy"
    (cd "$RELEASE_SOURCE" && git ls-files -co --exclude-standard -z | xargs -0 cp --parents -t "$copy")
    epoch=$(git -C "$RELEASE_SOURCE" log -1 --format=%ct)
    (umask 077 && SOURCE_DATE_EPOCH=$epoch TZ=America/Los_Angeles \
        "$copy/packaging/release.sh" "$work/elsewhere/dist" "$work/elsewhere/build" \
        >"$work/build.log" 2>&1) || { fail "the second release build: $(tail "$work/build.log")"; return; }
    diff -u <(cd "$dist" && ls) <(cd "$work/elsewhere/dist" && ls) || fail "different files"
    local f
    for f in "$dist"/*; do
        cmp "$f" "$work/elsewhere/dist/$(basename "$f")" || fail "$(basename "$f") differs"
    done
}

"case_$1"
((failures == 0))
