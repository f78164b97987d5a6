#!/usr/bin/env bash
# The release files as a musician gets them, and the proof they can be rebuilt.
# usage: release.sh CASE   (archives version installer install_sh reproducible)
# Environment, set by tests/release/CMakeLists.txt: RELEASE_DIST (the files
# make release wrote), RELEASE_VERSION, RELEASE_SOURCE, RELEASE_WORK,
# RELEASE_HOST and RELEASE_SIGNAL (thudmore-host and e2e_signal of this tree);
# for the Windows cases RELEASE_WINE (the session folder), RELEASE_WINE_RUN,
# RELEASE_VERSION_INFO, RELEASE_HOLD, RELEASE_RUN_COMMAND (the helpers), and
# RELEASE_DLL, RELEASE_SO, RELEASE_LV2, RELEASE_VST3, RELEASE_LINUX_VST3,
# RELEASE_CLAP and RELEASE_LINUX_CLAP (what the two release trees built; the
# bundles by their folders).
set -euo pipefail
source "$(dirname "$0")/../support/checks.sh" "$RELEASE_WORK"
v=$RELEASE_VERSION
dist=$RELEASE_DIST
zip=$dist/Thudmore-$v-windows-x64.zip
setup=$dist/Thudmore-$v-windows-x64-setup.exe
tarball=$dist/Thudmore-$v-linux-x86_64.tar.gz
top=Thudmore-$v-linux-x86_64
wtop=Thudmore-$v-windows-x64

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
    # The VST 3 bundles as folders, each holding its one module.
    local vst3=Thudmore.vst3/ contents=Thudmore.vst3/Contents/
    diff -u <(printf "$wtop/%s\n" "" CHANGELOG.txt LICENSE.txt README.txt Thudmore.dll $vst3 $contents \
        ${contents}x86_64-win/ ${contents}x86_64-win/Thudmore.vst3 Thudmore.clap | sort) \
        <(unzip -Z1 "$zip" | sort) || fail "zip contents"
    # The LV2 bundle whole, as the release tree has it.
    local bundle
    bundle=$(cd "$RELEASE_LV2" && printf 'thudmore.lv2/%s\n' "" *)
    diff -u <(printf "$top/%s\n" "" CHANGELOG.txt LICENSE.txt README.txt Thudmore.so install.sh \
        thudmore-render thudmore-render.1 $bundle $vst3 $contents ${contents}x86_64-linux/ \
        ${contents}x86_64-linux/Thudmore.so Thudmore.clap | sort) <(tar -tzf "$tarball" | sort) ||
        fail "tarball contents"
    tar -tvzf "$tarball" | awk '$2 != "0/0" { bad = 1 } END { exit bad }' ||
        fail "tarball entries not owned by 0/0"
    local f
    for f in install.sh thudmore-render thudmore.lv2/thudmore.so ${contents}x86_64-linux/Thudmore.so \
        Thudmore.clap; do
        [[ $(tar -tvzf "$tarball" "$top/$f" | cut -c1-10) == -rwxr-xr-x ]] ||
            fail "$f not executable in the tarball"
    done

    mkdir "$work/zip" "$work/tar"
    unzip -q "$zip" -d "$work/zip"
    tar -xzf "$tarball" -C "$work/tar"
    cmp "$work/zip/$wtop/Thudmore.dll" "$RELEASE_DLL" || fail "the zip's DLL is not the release build's"
    cmp "$work/tar/$top/Thudmore.so" "$RELEASE_SO" || fail "the tarball's .so is not the release build's"
    cmp "$work/zip/$wtop/${contents}x86_64-win/Thudmore.vst3" "$RELEASE_VST3/Contents/x86_64-win/Thudmore.vst3" ||
        fail "the zip's VST 3 module is not the release build's"
    cmp "$work/tar/$top/${contents}x86_64-linux/Thudmore.so" \
        "$RELEASE_LINUX_VST3/Contents/x86_64-linux/Thudmore.so" ||
        fail "the tarball's VST 3 module is not the release build's"
    cmp "$work/zip/$wtop/Thudmore.clap" "$RELEASE_CLAP" || fail "the zip's CLAP file is not the release build's"
    cmp "$work/tar/$top/Thudmore.clap" "$RELEASE_LINUX_CLAP" ||
        fail "the tarball's CLAP file is not the release build's"
    for f in "$RELEASE_LV2"/*; do
        cmp "$f" "$work/tar/$top/thudmore.lv2/$(basename "$f")" ||
            fail "the tarball's thudmore.lv2/$(basename "$f") is not the release build's"
    done
    cmp "$work/tar/$top/LICENSE.txt" "$RELEASE_SOURCE/LICENSE" || fail "tarball licence"
    # The manual page is what help2man makes of the shipped tool's --help.
    SOURCE_DATE_EPOCH=$(stat -c %Y "$work/tar/$top/thudmore-render") \
        "$RELEASE_SOURCE/packaging/man_page.sh" "$work/tar/$top/thudmore-render" "$v" |
        cmp - "$work/tar/$top/thudmore-render.1" || fail "the manual page is not the tool's --help"
    for f in "$work"/zip/"$wtop"/*.txt "$work"/tar/"$top"/*.txt "$work/tar/$top/install.sh"; do
        ! grep -q '@VERSION@' "$f" || fail "$(basename "$f"): version left unfilled"
    done
    grep -q "^Thudmore $v" "$work/zip/$wtop/README.txt" || fail "README.txt does not name version $v"
    grep -q $'\r$' "$work/zip/$wtop/README.txt" || fail "the zip's README.txt lacks Windows line ends"
    grep -q "MIT License" "$work/zip/$wtop/LICENSE.txt" || fail "the zip's licence"
    # Plain text: the entry's title underlined, no Markdown marks left.
    tr -d '\r' <"$work/zip/$wtop/CHANGELOG.txt" | grep -A1 "^$v - " | grep -qxE -- '-+' ||
        fail "the changelog has no underlined entry for $v"
    ! grep -qE '\]\(|`|^#' "$work/zip/$wtop/CHANGELOG.txt" || fail "the changelog is still Markdown"
    # Every underline as long as its title.
    for f in "$work/zip/$wtop/README.txt" "$work/tar/$top/README.txt" "$work/zip/$wtop/CHANGELOG.txt"; do
        tr -d '\r' <"$f" | awk '/^(=+|-+)$/ && length(prev) && length($0) != length(prev) {
            print FILENAME ": \"" prev "\" underlined with " length($0); bad = 1 } { prev = $0 }
            END { exit bad }' || fail "$(basename "$f"): an underline not as long as its title"
    done
    for f in "$zip" "$setup" "$tarball"; do
        grep -qF "$(basename "$f")" "$RELEASE_SOURCE/README.md" || fail "README.md does not name $(basename "$f")"
    done

    # Both read-mes are the README as plain text, each of its sections there
    # but the pictures and the building, which a download does not hold.
    "$RELEASE_SOURCE/packaging/readme.sh" "$v" >"$work/readme.txt" || fail "packaging/readme.sh"
    cmp "$work/readme.txt" "$work/tar/$top/README.txt" || fail "the tarball's README.txt is not the README"
    tr -d '\r' <"$work/zip/$wtop/README.txt" | cmp - "$work/readme.txt" ||
        fail "the zip's README.txt is not the README"
    local title
    while IFS= read -r title; do
        grep -qxF "$title" "$work/readme.txt" || fail "README.txt lacks the README's \"$title\""
    done < <(sed -n 's/^## //p' "$RELEASE_SOURCE/README.md" | grep -vx -e "Pictures of the sound" -e "Building from source")
    ! grep -qE '\]\(|!\[|^#|`' "$work/readme.txt" || fail "README.txt is still Markdown"

    (cd "$dist" && sha256sum -c --quiet SHA256SUMS) || fail "sha256sum -c SHA256SUMS"
    [[ $(wc -l <"$dist/SHA256SUMS") == 4 ]] || fail "SHA256SUMS should list four files"
}

# The version resources, read through GetFileVersionInfo and VerQueryValue.
case_version() {
    # Each module under its own name, out of the zip's folders.
    unzip -q -j "$zip" "$wtop/Thudmore.dll" "$wtop/Thudmore.vst3/Contents/x86_64-win/Thudmore.vst3" \
        "$wtop/Thudmore.clap" -d "$work"
    local module description name
    for module in "Thudmore.dll|VST 2" "Thudmore.vst3|VST 3" "Thudmore.clap|CLAP"; do
        description="Thudmore, a 64-bit ${module#*|} effect"
        name=${module%|*}
        run "$RELEASE_VERSION_INFO" "$(arg "$work/$name")" >"$work/$name.txt" ||
            fail "no version resource in $name"
        diff -u - <(tr -d '\r' <"$work/$name.txt") <<EOF || fail "the version resource of $name"
Fixed file version: $v.0
Fixed product version: $v.0
File type: DLL
CompanyName: Orvelle
FileDescription: $description
FileVersion: $v
LegalCopyright: Copyright (c) 2026 Orvelle
OriginalFilename: $name
ProductName: Thudmore
ProductVersion: $v
EOF
    done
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
    . "$RELEASE_SOURCE/harness/wine/env.sh" "$RELEASE_WINE"
    local c=$WINEPREFIX/drive_c
    local vst=$c/"Program Files/Common Files/VST2" appdir=$c/"Program Files/Thudmore"
    local vst3=$c/"Program Files/Common Files/VST3"
    local module=Thudmore.vst3/Contents/x86_64-win/Thudmore.vst3
    local clap=$c/"Program Files/Common Files/CLAP"
    local key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Thudmore'
    unzip -q "$zip" "$wtop/Thudmore.dll" "$wtop/$module" "$wtop/Thudmore.clap" "$wtop/README.txt" -d "$work"
    mv "$work/$wtop"/* "$work/" && rmdir "$work/$wtop"

    # A run before this one may have stopped half way.
    run reg delete "$key" /f >/dev/null 2>&1 || true
    rm -rf "$vst" "$vst3" "$clap" "$appdir" "$c/Audio" "$c/Moved" "$c/Taken" "$c/NotLast"
    temp=$(find "$c/users" -maxdepth 2 -iname temp -type d | head -n 1)
    [[ -n $temp ]] || fail "no temporary folder in the Wine prefix"
    rm -rf "$temp"/Thudmore-uninstall-*
    local nsu_before
    nsu_before=$(find "$temp" -maxdepth 1 -iname '~nsu*' | wc -l)

    # An older version to update: stand-in files under the same names. Given
    # /FORMATS=vst2 it leaves what 1.1.0 left, which had no VST 3 plug-in.
    mkdir -p "$work/old/${module%/*}"
    echo "Thudmore 0.9.0" >"$work/old/Thudmore.dll"
    echo "Thudmore 0.9.0 for VST 3" >"$work/old/$module"
    echo "Thudmore 0.9.0 for CLAP" >"$work/old/Thudmore.clap"
    echo "Thudmore 0.9.0" >"$work/old/README.txt"
    cp "$RELEASE_SOURCE/LICENSE" "$work/old/LICENSE.txt"
    makensis -V1 -NOCD -DVERSION=0.9.0 -DSTAGE="$work/old" -DOUTFILE="$work/old-setup.exe" \
        "$RELEASE_SOURCE/packaging/installer.nsi" || fail "building the old installer"

    # 1. The default VST 2 folder, which the user already had, empty; no VST 3
    # folder yet. Both plug-ins by default, the VST 3 folder made and removed.
    mkdir -p "$vst"
    run "$work/old-setup.exe" /S /FORMATS=vst2 || fail "old installer"
    [[ $(reg_value "$key" DisplayVersion) == 0.9.0 ]] || fail "old version not registered"
    [[ ! -e $vst3 ]] || fail "/FORMATS=vst2 installed the VST 3 plug-in"
    run "$setup" /S || fail "installer over 0.9.0"
    cmp "$work/Thudmore.dll" "$vst/Thudmore.dll" || fail "installed DLL differs from the zip's"
    cmp "$work/$module" "$vst3/$module" || fail "installed VST 3 module differs from the zip's"
    cmp "$work/Thudmore.clap" "$clap/Thudmore.clap" || fail "installed CLAP file differs from the zip's"
    check_entry "$key" 'C:\Program Files\Common Files\VST2'
    run "$setup" /S || fail "second install over the first"
    cmp "$work/Thudmore.dll" "$vst/Thudmore.dll" || fail "DLL after the second install"
    cmp "$work/$module" "$vst3/$module" || fail "VST 3 module after the second install"
    check_entry "$key" 'C:\Program Files\Common Files\VST2'
    check_plugin "installed DLL" 'C:\Program Files\Common Files\VST2\Thudmore.dll'
    uninstall "$key"
    [[ -d $vst ]] || fail "the user's own VST2 folder was removed"
    [[ -z $(ls -A "$vst") ]] || fail "left in VST2: $(ls -A "$vst")"
    [[ ! -e $clap ]] || fail "the CLAP folder the install made is still there"
    check_gone "$key" "pre-existing VST2 folder"

    # Formats chosen on the command line: one alone; an update choosing the
    # other takes the first away; a choice that is no format is refused.
    run "$setup" /S /FORMATS=vst3 || fail "install /FORMATS=vst3"
    cmp -s "$work/$module" "$vst3/$module" || fail "/FORMATS=vst3: no VST 3 module"
    [[ ! -e $vst/Thudmore.dll && ! -e $clap ]] || fail "/FORMATS=vst3 installed another format"
    check_entry "$key" "" 'C:\Program Files\Common Files\VST3' ""
    mkdir -p "$vst3/Other.vst3"
    run "$setup" /S /FORMATS=vst2 || fail "update /FORMATS=vst2"
    [[ -f $vst/Thudmore.dll && ! -e $vst3/Thudmore.vst3 ]] ||
        fail "/FORMATS=vst2 over vst3: $(find "$vst" "$vst3")"
    [[ -d $vst3/Other.vst3 ]] || fail "the update took a VST 3 plug-in not ours"
    check_entry "$key" 'C:\Program Files\Common Files\VST2' "" ""
    # CLAP alone, then CLAP and VST 2 (the folder it made for CLAP kept).
    run "$setup" /S /FORMATS=clap || fail "install /FORMATS=clap"
    cmp -s "$work/Thudmore.clap" "$clap/Thudmore.clap" || fail "/FORMATS=clap: no CLAP file"
    [[ ! -e $vst/Thudmore.dll && ! -e $vst3/Thudmore.vst3 ]] || fail "/FORMATS=clap kept another format"
    check_entry "$key" "" "" 'C:\Program Files\Common Files\CLAP'
    run "$setup" /S /FORMATS=clap,vst2 || fail "install /FORMATS=clap,vst2"
    [[ -f $vst/Thudmore.dll && -f $clap/Thudmore.clap ]] || fail "/FORMATS=clap,vst2"
    check_entry "$key" 'C:\Program Files\Common Files\VST2' "" 'C:\Program Files\Common Files\CLAP'
    for bad in vst4 vst2,vst2 clap, ,clap vst2,clapx clap,,vst2; do
        expect_failure "/FORMATS=$bad" "$setup" /S "/FORMATS=$bad"
    done
    [[ -f $vst/Thudmore.dll && -f $clap/Thudmore.clap && ! -e $vst3/Thudmore.vst3 ]] ||
        fail "a refused /FORMATS= changed the install"
    uninstall "$key"
    [[ $(ls -A "$vst3") == Other.vst3 ]] || fail "left in VST3: $(ls -A "$vst3")"
    [[ ! -e $clap ]] || fail "left the CLAP folder: $(ls -A "$clap")"
    rm -rf "$vst" "$vst3"
    check_gone "$key" "formats chosen"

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

    # An entry as 1.2.0 wrote it, the VST 2 folder in InstallLocation: the
    # update goes there, and the entry then names the uninstaller's folder.
    run "$work/old-setup.exe" /S '/D=C:\Audio\Plugins' || fail "old installer, for the 1.2.0 entry"
    run reg delete "$key" /v VST2Location /f >/dev/null 2>&1 || fail "reg delete VST2Location"
    run reg add "$key" /v InstallLocation /d 'C:\Audio\Plugins' /f >/dev/null 2>&1 || fail "reg add"
    run "$setup" /S || fail "update over a 1.2.0 entry"
    cmp -s "$work/Thudmore.dll" "$c/Audio/Plugins/Thudmore.dll" && [[ ! -e $vst ]] ||
        fail "update over a 1.2.0 entry: not where that one put the DLL"
    check_entry "$key" 'C:\Audio\Plugins'
    # Never silently over a newer version: exit 2 and nothing changed, unless
    # asked for with /ALLOWDOWNGRADE.
    expect_failure "silent downgrade" "$work/old-setup.exe" /S
    cmp -s "$work/Thudmore.dll" "$c/Audio/Plugins/Thudmore.dll" || fail "a refused downgrade changed the DLL"
    check_entry "$key" 'C:\Audio\Plugins'
    run "$work/old-setup.exe" /S /ALLOWDOWNGRADE || fail "downgrade with /ALLOWDOWNGRADE"
    [[ $(reg_value "$key" DisplayVersion) == 0.9.0 ]] || fail "/ALLOWDOWNGRADE: not downgraded"
    run "$setup" /S || fail "update after the downgrade"
    uninstall "$key"
    check_gone "$key" "the 1.2.0 entry"

    # /D= before another switch would swallow it: a silent run is refused
    # with exit 2, never left waiting on a window (the timeout would fail it).
    local code=0
    timeout 120 "$RELEASE_WINE_RUN" "$RELEASE_WINE" "$setup" '/D=C:\NotLast' /S || code=$?
    if ((code == 124)); then
        run taskkill /f /im "$(basename "$setup")" >/dev/null 2>&1 || true
    fi
    [[ $code == 2 ]] || fail "/D= not last: exit $code, expected 2"
    [[ ! -e $c/NotLast && ! -e "$c/NotLast /S" ]] || fail "/D= not last: a folder was made"
    check_gone "$key" "/D= not last"

    # An admin's script: the quiet uninstall, then an install at once, in a
    # batch file. The uninstall is over when its command returns, so the
    # install that follows keeps its uninstaller and its entry's command.
    printf '%s\r\n' "start /wait \"\" \"C:\\Program Files\\Thudmore\\Uninstall.exe\" /S" \
        "if errorlevel 1 exit /b 3" "start /wait \"\" \"$(arg "$setup")\" /S" >"$work/reinstall.bat"
    run "$setup" /S || fail "install before the batch"
    local round
    for round in 1 2 3; do
        run cmd /c "$(arg "$work/reinstall.bat")" >/dev/null || fail "batch $round"
        sleep 1
        [[ -f $appdir/Uninstall.exe && -f $appdir/uninstall-core.exe ]] ||
            fail "batch $round: Program Files\\Thudmore holds $(ls "$appdir" 2>&1 | tr '\n' ' ')"
        cmp -s "$work/Thudmore.dll" "$vst/Thudmore.dll" || fail "batch $round: the DLL"
    done
    check_entry "$key" 'C:\Program Files\Common Files\VST2'
    # A program file held at the end: exit 2, the entry and Uninstall.exe
    # kept, the plug-ins gone; the next run, once it is free, finishes.
    hold open "$appdir/README.txt"
    code=0
    run "$RELEASE_RUN_COMMAND" "$(reg_value "$key" QuietUninstallString)" || code=$?
    [[ $code == 2 ]] || fail "uninstall, README.txt held: exit $code, expected 2"
    [[ -f $appdir/Uninstall.exe && -n $(reg_value "$key" QuietUninstallString) ]] ||
        fail "uninstall, README.txt held: nothing left to retry with"
    release
    uninstall "$key"
    rm -rf "$vst"
    check_gone "$key" "the batch"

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

    # 4. A plug-in in use by a host: an update or a move fails with the old
    # files and entry as they were (the DLL, written before the VST 3 module
    # was found held, put back); so does the uninstaller, until both are free.
    run "$work/old-setup.exe" /S || fail "old installer before the in-use cases"
    local held
    for held in Thudmore.dll "$module"; do
        hold open "$([[ $held == *.dll ]] && echo "$vst" || echo "$vst3")/$held"
        expect_failure "update of $held in use" "$setup" /S
        [[ $(cat "$vst/Thudmore.dll") == "Thudmore 0.9.0" ]] || fail "$held in use: the old DLL changed"
        [[ $(cat "$vst3/$module") == "Thudmore 0.9.0 for VST 3" ]] ||
            fail "$held in use: the old VST 3 module changed"
        [[ $(reg_value "$key" DisplayVersion) == 0.9.0 ]] || fail "$held in use: the entry claims the update"
        [[ -z $(find "$c" -name '*.new') ]] || fail "$held in use: left $(find "$c" -name '*.new')"
        release
    done
    run "$setup" /S || fail "update once the DLL is free"
    hold load "$vst/Thudmore.dll"
    expect_failure "downgrade of a DLL in use" "$work/old-setup.exe" /S /ALLOWDOWNGRADE
    expect_failure "move of a DLL in use" "$setup" /S '/D=C:\Moved'
    [[ ! -e $c/Moved ]] || fail "in use: the move left C:\\Moved"
    cmp -s "$work/Thudmore.dll" "$vst/Thudmore.dll" || fail "in use: the DLL changed"
    check_entry "$key" 'C:\Program Files\Common Files\VST2'
    release
    # The uninstaller with the VST 3 module held: exit 2, both plug-ins kept
    # (the DLL, removed first, put back). Then, however it is started
    # silently, it exits with the uninstall's own code: 2 with the DLL held
    # and everything kept, 0 once the DLL is free, after it has gone.
    local form command code=0
    hold load "$vst3/$module"
    run "$RELEASE_RUN_COMMAND" "$(reg_value "$key" QuietUninstallString)" || code=$?
    [[ $code == 2 ]] || fail "uninstall, the VST 3 module in use: exit $code, expected 2"
    cmp -s "$work/Thudmore.dll" "$vst/Thudmore.dll" && cmp -s "$work/$module" "$vst3/$module" ||
        fail "uninstall, the VST 3 module in use: a plug-in was removed"
    check_entry "$key" 'C:\Program Files\Common Files\VST2'
    release
    for form in QuietUninstallString "UninstallString /S"; do
        command=$(reg_value "$key" "${form% /S}")
        [[ $form != *" /S" ]] || command="$command /S"
        hold load "$vst/Thudmore.dll"
        code=0
        run "$RELEASE_RUN_COMMAND" "$command" || code=$?
        [[ $code == 2 ]] || fail "$form, the DLL in use: exit $code, expected 2"
        [[ -f $vst/Thudmore.dll ]] || fail "$form, the DLL in use: the DLL was removed"
        check_entry "$key" 'C:\Program Files\Common Files\VST2'
        release
        uninstall "$key" "$command"
        check_gone "$key" "$form, the DLL freed"
        [[ $form != QuietUninstallString ]] || run "$setup" /S || fail "install between the forms"
    done

    # 5. A folder that cannot be made (its parent is a file): nothing at all
    # on a first install; the earlier install as it was on an update.
    echo "not a folder" >"$c/Taken"
    expect_failure "first install into C:\\Taken\\Plugins" "$setup" /S '/D=C:\Taken\Plugins'
    rm "$c/Taken"
    check_gone "$key" "folder that cannot be made"
    run "$setup" /S || fail "install before the folder case"
    echo "not a folder" >"$c/Taken"
    expect_failure "move into C:\\Taken\\Plugins" "$setup" /S '/D=C:\Taken\Plugins'
    rm "$c/Taken"
    cmp -s "$work/Thudmore.dll" "$vst/Thudmore.dll" || fail "folder case: the DLL changed"
    check_entry "$key" 'C:\Program Files\Common Files\VST2'
    uninstall "$key"
    rm -rf "$vst"
    check_gone "$key" "after the folder cases"
}

# hold load|open FILE: a Windows process keeps FILE in use until release.
# It says "held" once no installer could write or delete FILE; its output
# file is emptied before it starts, so an earlier hold's word never counts.
# Without a hold the in-use cases would test nothing: the case stops.
hold() {
    rm -f "$work/release"
    : >"$work/held"
    run "$RELEASE_HOLD" "$1" "$(arg "$2")" "$(arg "$work/release")" >"$work/held" &
    hold_pid=$!
    local deadline=$((SECONDS + 60))
    while ((SECONDS < deadline)) && kill -0 "$hold_pid" 2>/dev/null; do
        tr -d '\r' <"$work/held" | grep -qx held && return
        sleep 0.05
    done
    touch "$work/release"
    wait "$hold_pid" || true
    fail "hold_file did not hold $2 within 60 s; the cases in use cannot go on"
    exit 1
}
release() {
    touch "$work/release"
    wait "$hold_pid" || fail "hold_file"
}

# expect_failure WHAT COMMAND...: a silent run that cannot do its job says so
# with its exit code.
expect_failure() {
    local what=$1 code=0
    shift
    run "$@" || code=$?
    ((code != 0)) || fail "$what: exit code 0"
}

# A value of the Wine registry. Under load a `reg query` now and then prints
# nothing for a value that is there, so an empty answer is asked again.
reg_value() {
    local value="" attempt
    for attempt in 1 2 3; do
        value=$(run reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
            sed -n "s/^ *$2 *REG_[A-Z_]* *//p") || true
        [[ -z $value ]] || break
    done
    printf '%s\n' "$value"
}

# listed_value LISTING KEY NAME: the value NAME in LISTING, an answer of
# `reg query KEY`; asked for on its own when the listing lacks it.
listed_value() {
    local got
    got=$(sed -n "s/^ *$3 *REG_[A-Z_]* *//p" <<<"$1")
    [[ -n $got ]] || got=$(reg_value "$2" "$3")
    printf '%s\n' "$got"
}

# check_entry KEY VST2_FOLDER [VST3_FOLDER [CLAP_FOLDER]]: the Apps & features
# entry of this version; an empty folder, that format not installed (the VST 3
# and CLAP ones are by default). Its values come from one query of the key; one missing there is
# asked again on its own.
check_entry() {
    local key=$1 folder=$2 uninst='"C:\Program Files\Thudmore\Uninstall.exe"'
    local folder3=${3-'C:\Program Files\Common Files\VST3'}
    local folderc=${4-'C:\Program Files\Common Files\CLAP'}
    local values
    values=$(run reg query "$key" 2>/dev/null | tr -d '\r') || true
    local row name want got
    for row in "DisplayName|Thudmore" "DisplayVersion|$v" "Publisher|Orvelle" \
        "DisplayIcon|$uninst,0" "InstallLocation|C:\Program Files\Thudmore" "VST2Location|$folder" \
        "VST3Location|$folder3" "ClapLocation|$folderc" "UninstallString|$uninst" "QuietUninstallString|$uninst /S" \
        "VersionMajor|$(printf '0x%x' "${v%%.*}")" "VersionMinor|$(printf '0x%x' "$(cut -d. -f2 <<<"$v")")"; do
        name=${row%%|*} want=${row#*|}
        got=$(listed_value "$values" "$key" "$name")
        [[ $got == "$want" ]] || fail "$name is '$got', expected '$want'"
    done
    local size
    size=$(listed_value "$values" "$key" EstimatedSize)
    ((size > 100)) || fail "EstimatedSize $size (KB)"
    [[ $(listed_value "$values" "$key" InstallDate) =~ ^20[0-9]{6}$ ]] || fail "InstallDate"
    [[ -f $appdir/Uninstall.exe && -f $appdir/uninstall-core.exe ]] ||
        fail "no uninstaller in Program Files\\Thudmore: $(ls "$appdir")"
    cmp -s "$appdir/README.txt" "$work/README.txt" || fail "README.txt not beside the uninstaller"
}

# uninstall KEY [COMMAND]: runs the quiet uninstall command (or COMMAND) as
# Windows would; the plug-in has gone when it returns. A copy of the
# uninstaller removes it and Uninstall.exe after they have ended: wait for that.
uninstall() {
    local key=$1 command=${2:-}
    [[ -n $command ]] || command=$(reg_value "$key" QuietUninstallString)
    run "$RELEASE_RUN_COMMAND" "$command" || fail "uninstaller: $command"
    [[ -z $(find "$c" -iname thudmore.dll -o -iname thudmore.vst3 -o -iname thudmore.clap) ]] ||
        fail "$command returned before the plug-ins had gone"
    [[ ! -e $appdir ]] || fail "$command returned before its folder had gone: $(ls -A "$appdir")"
    run reg query "$key" >/dev/null 2>&1 && fail "$command returned before its entry had gone"
    "$WINESERVER" -w
}

# check_gone KEY WHAT: no file, folder or registry key of ours anywhere.
check_gone() {
    local key=$1 what=$2
    ! run reg query "$key" >/dev/null 2>&1 || fail "$what: the uninstall key is still there"
    [[ ! -e $appdir ]] || fail "$what: Program Files\\Thudmore is still there"
    [[ ! -e $vst3 ]] || fail "$what: the VST3 folder the install made is still there"
    # The uninstaller's own file, moved to the temporary folder while it
    # ran, goes at the next restart: nothing else of ours stays.
    local left pending
    pending=$(run reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' \
        /v PendingFileRenameOperations 2>/dev/null | tr -d '\r') || true
    left=$(find "$c" -iname '*thudmore*' 2>/dev/null | while IFS= read -r f; do
        case $f in "$temp"/Thudmore-uninstall-*)
            grep -qF "$(basename "${f%/Uninstall.exe}")" <<<"$pending" && continue ;;
        esac
        echo "$f"
    done)
    [[ -z $left ]] || fail "$what: left behind: $left"
    ! grep -i thudmore "$WINEPREFIX/system.reg" | grep -qv '^"PendingFileRenameOperations"' ||
        fail "$what: Thudmore still in system.reg"
    (($(find "$temp" -maxdepth 1 -iname '~nsu*' | wc -l) == nsu_before)) ||
        fail "$what: the uninstall left a ~nsu folder in the temporary folder"
}

# install.sh from the tarball: a user's default install (LV2, VST 3 and the tool),
# one into folders given with the VST 2 plug-in, ~/.vst, and back out; the
# render tool runs the plug-in beside it in-process, and man shows its page.
case_install_sh() {
    tar -xzf "$tarball" -C "$work"
    local pkg=$work/$top home=$work/home code
    mkdir -p "$home"
    # A user without root, with no home to install into: refused, nothing made.
    # (A copy in /tmp: the work folder may be out of that user's reach.)
    local spare
    spare=$(mktemp -d /tmp/thudmore-install.XXXXXX)
    chmod 755 "$spare" && cp -pR "$pkg"/. "$spare/"
    local as_user=()
    ((EUID != 0)) || as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    code=0
    "${as_user[@]}" env HOME=/nonexistent "$spare/install.sh" >"$work/said.txt" 2>&1 || code=$?
    [[ $code == 1 ]] && grep -q "cannot write in /nonexistent/.lv2" "$work/said.txt" ||
        fail "install.sh with no home: exit $code, $(cat "$work/said.txt")"
    # A user's own default install: the bundle into ~/.lv2, the tool into
    # ~/.local, where man finds its page through PATH; all of it out again.
    local user_home=$spare/home
    mkdir -m 777 "$user_home"
    "${as_user[@]}" env HOME="$user_home" "$spare/install.sh" >"$work/said.txt" 2>&1 ||
        fail "install.sh as a user: $(cat "$work/said.txt")"
    diff -r "$pkg/thudmore.lv2" "$user_home/.lv2/thudmore.lv2" >/dev/null ||
        fail "install.sh as a user: the bundle is not in ~/.lv2"
    diff -r "$pkg/Thudmore.vst3" "$user_home/.vst3/Thudmore.vst3" >/dev/null ||
        fail "install.sh as a user: the VST 3 bundle is not in ~/.vst3"
    cmp -s "$pkg/Thudmore.clap" "$user_home/.clap/Thudmore.clap" ||
        fail "install.sh as a user: the CLAP plug-in is not in ~/.clap"
    [[ ! -e $user_home/.vst ]] || fail "install.sh as a user installed the VST 2 plug-in unasked"
    grep -q "$user_home/.lv2 by themselves" "$work/said.txt" ||
        fail "install.sh as a user does not say LV2 hosts find ~/.lv2: $(cat "$work/said.txt")"
    [[ $(env -u MANPATH HOME="$user_home" PATH="$user_home/.local/bin:/usr/bin:/bin" \
        man -w thudmore-render 2>&1) == "$user_home/.local/share/man/man1/thudmore-render.1" ]] ||
        fail "man does not find the user's thudmore-render page"
    "${as_user[@]}" env HOME="$user_home" "$spare/install.sh" --uninstall >/dev/null ||
        fail "install.sh --uninstall as a user"
    [[ -z $(ls -A "$user_home") ]] || fail "--uninstall as a user left $(find "$user_home")"
    rm -rf "$spare"

    # Folders given, where other plug-ins already live: only ours come and go.
    # An older bundle is replaced whole. (As root every folder is named, or
    # the system's would be used.)
    mkdir -p "$work/vst" "$work/lv2/other.lv2" "$work/lv2/thudmore.lv2"
    echo "another plug-in" >"$work/vst/Other.so"
    echo "another bundle" >"$work/lv2/other.lv2/manifest.ttl"
    echo "from an older release" >"$work/lv2/thudmore.lv2/old.ttl"
    local prefix=$work/prefix
    HOME=$home "$pkg/install.sh" --lv2 "$work/lv2" --vst3 "$work/vst3" --clap "$work/clap" \
        --vst2 "$work/vst" --prefix "$prefix" >"$work/said.txt" ||
        fail "install.sh --lv2 FOLDER --vst3 FOLDER --clap FOLDER --vst2 FOLDER --prefix PREFIX"
    cmp "$pkg/Thudmore.so" "$work/vst/Thudmore.so" && [[ -x $work/vst/Thudmore.so ]] ||
        fail "Thudmore.so not installed in the folder given"
    diff -r "$pkg/thudmore.lv2" "$work/lv2/thudmore.lv2" || fail "the bundle in the LV2 folder given"
    diff -r "$pkg/Thudmore.vst3" "$work/vst3/Thudmore.vst3" || fail "the bundle in the VST 3 folder given"
    [[ -x $work/vst3/Thudmore.vst3/Contents/x86_64-linux/Thudmore.so ]] || fail "the VST 3 module's mode"
    grep -q "VST3_PATH=$work/vst3" "$work/said.txt" ||
        fail "install.sh does not say how VST 3 hosts find the folder given: $(cat "$work/said.txt")"
    cmp "$pkg/Thudmore.clap" "$work/clap/Thudmore.clap" && [[ -x $work/clap/Thudmore.clap ]] ||
        fail "Thudmore.clap not installed in the folder given"
    grep -q "CLAP_PATH=$work/clap" "$work/said.txt" ||
        fail "install.sh does not say how CLAP hosts find the folder given: $(cat "$work/said.txt")"
    [[ $(ls -A "$work/lv2") == $'other.lv2\nthudmore.lv2' ]] || fail "LV2 folder: $(ls -A "$work/lv2")"
    grep -q "LV2_PATH=$work/lv2" "$work/said.txt" ||
        fail "install.sh does not say how LV2 hosts find the folder given: $(cat "$work/said.txt")"
    LV2_PATH=$work/lv2 lv2ls 2>/dev/null | grep -qx urn:orvelle:thudmore ||
        fail "lilv does not find the installed bundle"
    { grep -q LXVST_PATH "$work/said.txt" && grep -q VST_PATH "$work/said.txt"; } ||
        fail "install.sh does not say how hosts find it: $(cat "$work/said.txt")"
    check_plugin "installed .so" "$work/vst/Thudmore.so"
    MANPATH=$prefix/share/man man -P cat thudmore-render 2>/dev/null | grep -q -- --amount ||
        fail "man thudmore-render does not show the installed page"
    # The installed tool renders with the plug-in beside it, by default.
    # A float WAV by hand, as sox would clip the impulses above full scale;
    # the output's samples are its last bytes.
    run "$RELEASE_SIGNAL" impulses 2000 >"$work/imp.raw"
    perl -e 'my $n = -s $ARGV[0]; print "RIFF", pack("V", 36 + $n), "WAVEfmt ",
        pack("VvvVVvv", 16, 3, 2, 48000, 48000 * 8, 8, 32), "data", pack("V", $n)' \
        "$work/imp.raw" | cat - "$work/imp.raw" >"$work/imp.wav"
    "$prefix/bin/thudmore-render" -q --amount 0.7 --no-tail "$work/imp.wav" "$work/imp-out.wav" ||
        fail "the installed thudmore-render"
    tail -c 16000 "$work/imp-out.wav" >"$work/imp-out.raw"
    run "$RELEASE_SIGNAL" check-impulses 2000 0.7 "$work/imp-out.raw" ||
        fail "the installed thudmore-render: output differs from the model"
    code=0
    "$prefix/bin/thudmore-render" --dll "$work/imp.wav" "$work/dll.wav" 2>"$work/said.txt" || code=$?
    [[ $code == 1 && ! -e $work/dll.wav ]] && grep -q "source tree" "$work/said.txt" ||
        fail "the installed thudmore-render --dll: exit $code, $(cat "$work/said.txt")"
    "$pkg/install.sh" --uninstall --prefix "$prefix" >/dev/null || fail "install.sh --uninstall --prefix"
    [[ $(ls -A "$work/vst") == Other.so ]] || fail "--uninstall, VST 2 folder: $(ls -A "$work/vst")"
    [[ $(ls -A "$work/lv2") == other.lv2 ]] || fail "--uninstall, LV2 folder: $(ls -A "$work/lv2")"
    [[ ! -e $work/vst3 ]] || fail "--uninstall, VST 3 folder: $(ls -A "$work/vst3")"
    [[ ! -e $work/clap ]] || fail "--uninstall, CLAP folder: $(ls -A "$work/clap")"
    [[ ! -e $prefix ]] || fail "--uninstall left $(find "$prefix")"

    # ~/.vst: Audacity finds it there, Ardour is told how.
    HOME=$home "$pkg/install.sh" --lv2 "$work/lv2" --vst3 "$work/vst3" --clap "$work/clap" \
        --prefix "$prefix" --vst2 "$home/.vst" >"$work/said.txt" || fail "install.sh --vst2 ~/.vst"
    [[ -f $home/.vst/Thudmore.so ]] || fail "not installed in ~/.vst"
    grep -q LXVST_PATH "$work/said.txt" || fail "install.sh ~/.vst does not say how Ardour finds it"
    HOME=$home "$pkg/install.sh" --uninstall --prefix "$prefix" >/dev/null || fail "--uninstall ~/.vst"
    [[ ! -e $home/.vst ]] || fail "--uninstall ~/.vst left $(ls -A "$home/.vst")"

    code=0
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
    # The release is what SHA256SUMS lists: a dist/ of an earlier version keeps its files.
    released() { awk '{print $2}' "$1/SHA256SUMS" | sort; }
    diff -u <(released "$dist") <(cd "$work/elsewhere/dist" && ls | grep -vx SHA256SUMS) ||
        fail "different files"
    local f
    for f in SHA256SUMS $(released "$dist"); do
        cmp "$dist/$f" "$work/elsewhere/dist/$f" || fail "$f differs"
    done
}

"case_$1"
((failures == 0))
