#!/usr/bin/env bash
# Builds the release files: the Windows zip and installer, the Linux tarball,
# the Debian package and SHA256SUMS over them. The same commit gives the same bytes, wherever and
# whenever it is built: every time inside comes from the commit.
# usage: release.sh DIST_DIR [BUILD_ROOT]
#   BUILD_ROOT: where the two Release trees go (BUILD_ROOT/windows and
#   BUILD_ROOT/linux); without it, the release-* presets' own folders.
# SOURCE_DATE_EPOCH, when set, stands in for the commit's time.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
dist=$(mkdir -p "$1" && cd "$1" && pwd)
if [[ -n ${2:-} ]]; then
    mkdir -p "$2"
    root=$(cd "$2" && pwd)
    windows=$root/windows linux=$root/linux
else
    windows=$src/build/release-windows linux=$src/build/release-linux
fi

export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$src" log -1 --format=%ct)}
export TZ=UTC LC_ALL=C.UTF-8
if git -C "$src" rev-parse --git-dir >/dev/null 2>&1 && ! git -C "$src" diff --quiet HEAD; then
    echo "release.sh: note: uncommitted changes; these files are not the commit's" >&2
fi
umask 022

(cd "$src" && cmake --preset release-linux -B "$linux" >/dev/null)
(cd "$src" && cmake --preset release-windows -B "$windows" \
    -DTHUDMORE_NATIVE_BUILD_DIR="$linux" >/dev/null)
cmake --build "$linux" --target Thudmore thudmore-render thudmore_lv2 thudmore_vst3 thudmore_clap
cmake --build "$windows" --target Thudmore thudmore_vst3 thudmore_clap
version=$(cat "$windows/thudmore-version.txt")
if [[ $version != "$(cat "$linux/thudmore-version.txt")" ]]; then
    echo "release.sh: the two trees disagree on the version; reconfigure them" >&2
    exit 1
fi

base=Thudmore-$version
zip=$base-windows-x64.zip
setup=$base-windows-x64-setup.exe
tarball=$base-linux-x86_64.tar.gz
deb=thudmore_${version}_amd64.deb

stage=$windows/stage
rm -rf "$stage" && mkdir -p "$stage/windows/$base-windows-x64" "$stage/linux/$base-linux-x86_64"
# The version filled in, and each title's underline as long as the title.
text() {
    sed "s/@VERSION@/$version/g" "$1" |
        awk '/^(=+|-+)$/ && length(prev) > 0 { u = substr($0, 1, 1); $0 = prev; gsub(/./, u) }
             { print; prev = $0 }'
}
# The changelog as plain text: titles underlined, a link as "text (address)",
# no code or emphasis marks.
changelog() {
    sed -E -e 's/\[([^]]+)\]\(([^)]+)\)/\1 (\2)/g' -e 's/^(#+) \[([^]]+)\]/\1 \2/' \
        -e 's/`//g' -e 's/\*\*//g' "$src/CHANGELOG.md" |
        awk '/^### / { print substr($0, 5) ":"; next }
             /^##? / { n = index($0, " "); t = substr($0, n + 1); print t
                       gsub(/./, n == 2 ? "=" : "-", t); print t; next }
             { print }'
}
crlf() { sed 's/$/\r/'; }

# Windows: text files with CRLF line ends, for Notepad on any version.
win=$stage/windows/$base-windows-x64
cp "$windows/Thudmore.dll" "$win/"
# The VST 3 bundle, a folder, as the build tree has it, and the CLAP file.
cp -R "$windows/Thudmore.vst3" "$win/"
cp "$windows/Thudmore.clap" "$win/"
# The read-me is the README as plain text.
"$src/packaging/readme.sh" "$version" >"$stage/README.txt"
crlf <"$stage/README.txt" >"$win/README.txt"
crlf <"$src/LICENSE" >"$win/LICENSE.txt"
changelog | crlf >"$win/CHANGELOG.txt"

# Linux: the plug-ins, the render tool (which install.sh puts beside its own
# Thudmore.so) and its manual page.
lin=$stage/linux/$base-linux-x86_64
linux_programs=(Thudmore.so tools/thudmore-render)
for f in "${linux_programs[@]}"; do
    cp "$linux/$f" "$lin/"
done
"$src/packaging/man_page.sh" "$linux/tools/thudmore-render" "$version" >"$lin/thudmore-render.1"
# The LV2 and VST 3 bundles as the build tree has them, for install.sh to
# copy whole, and the CLAP file.
cp -R "$linux/thudmore.lv2" "$linux/Thudmore.vst3" "$lin/"
cp "$linux/Thudmore.clap" "$lin/"
text "$src/packaging/install.sh" >"$lin/install.sh"
cp "$stage/README.txt" "$lin/README.txt"
cp "$src/LICENSE" "$lin/LICENSE.txt"
changelog >"$lin/CHANGELOG.txt"

# Fixed modes and times on everything that goes into an archive.
find "$stage" -type d -exec chmod 755 {} +
find "$stage" -type f -exec chmod 644 {} +
chmod 755 "$lin/install.sh" "$lin/thudmore.lv2/thudmore.so" \
    "$lin/Thudmore.vst3/Contents/x86_64-linux/Thudmore.so" "$lin/Thudmore.clap"
for f in "${linux_programs[@]}"; do
    chmod 755 "$lin/$(basename "$f")"
done
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

rm -f "$dist/$zip" "$dist/$setup" "$dist/$tarball" "$dist/$deb" "$dist/SHA256SUMS"

# zip -X leaves out owners and extra times. One folder, as the tarball; every
# entry is named, the VST 3 bundle's folders too, so it unpacks as the folder
# a host looks for. The entry times are the files' (the commit's), in UTC.
(cd "$stage/windows" && zip -q -X -9 "$dist/$zip" $(printf "$base-windows-x64/%s\n" "" Thudmore.dll \
    Thudmore.vst3 Thudmore.vst3/Contents Thudmore.vst3/Contents/x86_64-win \
    Thudmore.vst3/Contents/x86_64-win/Thudmore.vst3 Thudmore.clap README.txt LICENSE.txt \
    CHANGELOG.txt))

(cd "$stage/linux" && tar --sort=name --owner=0 --group=0 --numeric-owner \
    --mtime="@$SOURCE_DATE_EPOCH" --format=gnu -cf - "$base-linux-x86_64") |
    gzip -9 -n >"$dist/$tarball"

# The Debian package, of the same files as the tarball.
"$src/packaging/deb.sh" "$linux" "$version" "$lin/thudmore-render.1" "$lin/CHANGELOG.txt" "$dist"

makensis -V2 -NOCD -DVERSION="$version" -DSTAGE="$win" -DOUTFILE="$dist/$setup" \
    "$src/packaging/installer.nsi"

(cd "$dist" && sha256sum "$zip" "$setup" "$tarball" "$deb" >SHA256SUMS)
echo "release $version in $dist:"
(cd "$dist" && ls -l "$zip" "$setup" "$tarball" "$deb" SHA256SUMS)
